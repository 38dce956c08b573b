// What only Windows's child processes show: consoles, crash codes, the
// order of an environment block.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fixtures/pids.h"
#include "fixtures/scratch.h"
#include "fixtures/steps.h"
#include "os/process.h"

namespace orvix::process {
namespace {

using orvix::test::pidIn;
using orvix::test::Scratch;
using orvix::test::stepsChild;

TEST(ProcessRunOnWindows, IsHiddenWithoutAConsole) {
  Scratch dir;
  auto ex = run(stepsChild(dir, "h", "shown"), {}, {});
  EXPECT_TRUE(ex.result.ok());
  EXPECT_EQ(ex.out, "console=no show=" + std::to_string(SW_HIDE));
}

TEST(ProcessRunOnWindows, ACrashIsWordedByItsExitCode) {
  Scratch dir;
  auto ex = run(stepsChild(dir, "h", "exit -1073741819"), {}, {});
  ASSERT_FALSE(ex.result.ok());
  EXPECT_EQ(ex.result.error().text, "exit status 3221225477");
}

TEST(ProcessRunOnWindows, SpawnGivesTheEnvironmentSortedByName) {
  Scratch dir;
  auto prog = stepsChild(dir, "h", "env " + (dir / "env") + "\npid " + (dir / "done"));
  ASSERT_TRUE(
      spawn(prog, {}, {"zed=last", "ONE=1", "TWO=a b=c", "EMPTY=", "Zo\u00eb=\u00fc"}).ok());
  ASSERT_NE(pidIn(dir / "done"), 0);
  auto got = Scratch::read(dir / "env");
  // Wine adds its own entries after the given ones.
  EXPECT_TRUE(got.starts_with("EMPTY=\nONE=1\nTWO=a b=c\nzed=last\nZo\u00eb=\u00fc\n")) << got;
}

}  // namespace
}  // namespace orvix::process
