/*
 * Checks two path helpers against tables of inputs and expected strings, startFolder with real
 * entries in a scratch folder.
 */
#include "app/folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/scratch.h"

namespace orvix {
namespace {

TEST(Folder, TheDialogOpensInTheNearestExistingFolder) {
  test::Scratch dir;
  std::filesystem::create_directories(dir / "a/b");
  dir.file("a/file", "x");
  struct Case {
    std::string start, opens;
  };
  // Missing parts are dropped until a folder exists, so a/missing/deeper/still opens a; an
  // existing folder keeps its trailing slash.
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

TEST(Folder, AChosenPathComesInCleanForm) {
  struct Case {
    std::string path, clean;
  };
  // Nothing lies above the root, so /.. stays /, while an empty path becomes a dot rather than
  // staying empty.
  const Case cases[] = {
      {"/srv/node", "/srv/node"},
      {"/srv//node/", "/srv/node"},
      {"/srv/./node/.", "/srv/node"},
      {"/srv/old/../node", "/srv/node"},
      {"/", "/"},
      {"/..", "/"},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.path), c.clean) << c.path;
}

}  // namespace
}  // namespace orvix
