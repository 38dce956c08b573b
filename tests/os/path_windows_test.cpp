/*
 * Feeds cleanPath Windows paths in mixed spellings: slashes become backslashes, and doubled or
 * trailing separators and dot parts go. A drive root keeps its separator, a share its leading
 * pair, and an empty path becomes a dot.
 */
#include <gtest/gtest.h>

#include "os/path.h"

namespace orvix::os {
namespace {

TEST(Path, AChosenPathComesInCleanFormWithEitherSeparator) {
  struct Case {
    std::string path, clean;
  };
  const Case cases[] = {
      {"C:\\Orvix\\node", "C:\\Orvix\\node"},
      {"C:\\Orvix\\node\\", "C:\\Orvix\\node"},
      {"C:\\Orvix\\\\node\\\\", "C:\\Orvix\\node"},
      {"C:/Orvix//node/", "C:\\Orvix\\node"},
      {"C:\\Orvix/./node\\.", "C:\\Orvix\\node"},
      {"C:\\Orvix\\old\\..\\node", "C:\\Orvix\\node"},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"D:\\Daten für Orvix\\", "D:\\Daten für Orvix"},
      {"\\\\server\\share\\node\\", "\\\\server\\share\\node"},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.path), c.clean) << c.path;
}

}  // namespace
}  // namespace orvix::os
