/*
 * Turns autostart on and off through a desktop entry in a scratch folder, reading the file after
 * each change to see its exact text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/scratch.h"
#include "fixtures/user.h"
#include "os/os.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, IsAnAutostartEntry) {
  test::Scratch home;
  test::OwnUser user(home.path());
  std::string entry = home / "autostart/orvix-node.desktop";
  EXPECT_FALSE(os::autostart());
  ASSERT_TRUE(os::setAutostart(true, "/opt/Orvix Node/orvix-node").ok());
  EXPECT_TRUE(os::autostart());
  EXPECT_NE(test::Scratch::read(entry).find("\nExec=\"/opt/Orvix Node/orvix-node\"\n"),
            std::string::npos);

  // Quoting and the file's own string escapes add up: a quote or dollar sign gets two backslashes
  // in front, one backslash becomes four, and a percent sign doubles.
  ASSERT_TRUE(os::setAutostart(true, "/opt/a\"b$c\\d%e").ok());
  EXPECT_NE(test::Scratch::read(entry).find("\nExec=\"/opt/a\\\\\"b\\\\$c\\\\\\\\d%%e\"\n"),
            std::string::npos);

  // The desktop's session settings switch an entry off this way.
  home.file("autostart/orvix-node.desktop",
            "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n");
  EXPECT_FALSE(os::autostart());
  ASSERT_TRUE(os::setAutostart(false, "x").ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(os::setAutostart(false, "x").ok());  // nothing there to delete is fine
}

}  // namespace
}  // namespace orvix
