/*
 * Checks how the running program identifies its own executable, and how a recorded identity is
 * compared with whatever now stands at the path. One test asks for the shared identity from eight
 * threads at once; the other works on a scratch file.
 */
#include "restart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace orvix {
namespace {

namespace fs = std::filesystem;

TEST(SelfFile, IsTheRunningProgramTakenOnce) {
  std::vector<const SelfFile*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &selfFile(); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen.front());
  EXPECT_EQ(selfFile().path, fs::canonical("/proc/self/exe").string());
  EXPECT_TRUE(selfFile().id);
  EXPECT_FALSE(replaced());
}

TEST(Replaced, TellsANewFileFromAnOverwrite) {
  fs::path dir = fs::temp_directory_path() / ("orvix-self-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string prog = (dir / "orvix-node").string();
  std::ofstream(prog) << "old";
  SelfFile self = identify(prog);
  ASSERT_TRUE(self.id);

  // Truncating writes into the same inode, so new content alone is no replacement.
  std::ofstream(prog, std::ios::trunc) << "new content, same file";
  EXPECT_FALSE(replaced(self));

  std::ofstream(prog + ".new") << "old";
  // The text is "old" again, so only the different inode can give the change away.
  fs::rename(prog + ".new", prog);
  EXPECT_TRUE(replaced(self));

  fs::remove(prog);
  EXPECT_FALSE(replaced(self));  // nothing there to compare with
  EXPECT_FALSE(replaced(identify(prog)));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvix
