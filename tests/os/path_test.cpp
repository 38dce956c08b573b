/*
 * Runs startFolder over a real scratch tree: an existing folder comes back as given, trailing
 * slash included, a file or missing path gives the nearest existing folder above, and a relative
 * path without one gives empty text.
 */
#include "os/path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/scratch.h"

namespace orvix::os {
namespace {

TEST(Path, TheDialogOpensInTheNearestExistingFolder) {
  test::Scratch dir;
  std::filesystem::create_directories(dir / "a/b");
  dir.file("a/file", "x");
  struct Case {
    std::string start, opens;
  };
  const Case cases[] = {
      {dir / "a/b", dir / "a/b"},
      {dir / "a/b/", dir / "a/b/"},
      {dir / "a/missing", dir / "a"},
      {dir / "a/missing/deeper/still", dir / "a"},
      {dir / "a/file", dir / "a"},
      {"/", "/"},
      {"", ""},
      {"relative/missing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(startFolder(c.start), c.opens) << c.start;
}

}  // namespace
}  // namespace orvix::os
