#include <gtest/gtest.h>

#include "os/path.h"

namespace orvix::os {
namespace {

TEST(Path, AChosenPathComesInCleanForm) {
  struct Case {
    std::string path, clean;
  };
  const Case cases[] = {
      {"/srv/node", "/srv/node"},
      {"/srv//node/", "/srv/node"},
      {"/srv/./node/.", "/srv/node"},
      {"/srv/old/../node", "/srv/node"},
      {"/", "/"},
      {"/..", "/"},
      {"", "."},
      // Not a separator here: a letter of the name.
      {"/srv/node\\", "/srv/node\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.path), c.clean) << c.path;
}

}  // namespace
}  // namespace orvix::os
