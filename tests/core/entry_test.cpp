/*
 * Tabulates how command-line arguments become decisions: chooseStart picks the program's start
 * from the arguments and a payload flag, and dashboardAsk picks between open and quit. Each table
 * row is one argument list with the result it must give. Matching is exact, so other case, blanks
 * and attached values do not count.
 */
#include "core/entry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace orvix {
namespace {

struct StartCase {
  const char* name;
  std::vector<std::string> args;
  bool payload;
  Start start;
};

// Found by gtest through argument-dependent lookup; a failed case then prints its name instead of
// its raw bytes.
void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class EntryStarts : public ::testing::TestWithParam<StartCase> {};

TEST_P(EntryStarts, FollowThePayloadThenTheSwitch) {
  EXPECT_EQ(chooseStart(GetParam().args, GetParam().payload), GetParam().start);
}

// The payload outranks the switch, which counts at any position. The last argument turns each name
// into a test name, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryStarts,
    ::testing::Values(
        StartCase{"NoArguments", {}, false, Start::dashboard},
        StartCase{"SetupBuild", {}, true, Start::setup},
        StartCase{"SetupBuildWithTheSwitch", {"--uninstall"}, true, Start::setup},
        StartCase{"LongSwitch", {"--uninstall"}, false, Start::remove},
        StartCase{"ShortSwitch", {"-uninstall"}, false, Start::remove},
        StartCase{"SwitchAsThirdArgument", {"a", "b", "--uninstall"}, false, Start::remove},
        StartCase{"ShortSwitchAfterOthers", {"--hidden", "-uninstall"}, false, Start::remove},
        StartCase{"OtherCase", {"--Uninstall", "-UNINSTALL"}, false, Start::dashboard},
        StartCase{"WithAValue", {"--uninstall=yes", "-uninstall="}, false, Start::dashboard},
        StartCase{"WithBlanks", {" --uninstall", "-uninstall "}, false, Start::dashboard},
        StartCase{"WithoutDashes", {"uninstall"}, false, Start::dashboard},
        StartCase{"OtherArguments", {"--install"}, false, Start::dashboard}),
    [](const auto& each) { return std::string(each.param.name); });

// One dash is not enough here, unlike for the uninstall switch.
TEST(EntryAsks, QuitAnywhereAmongTheArgumentsElseOpen) {
  struct Case {
    std::vector<std::string> args;
    Ask ask;
  };
  const Case cases[] = {
      {{}, Ask::open},
      {{"--open"}, Ask::open},
      {{"--quit"}, Ask::quit},
      {{"--open", "--quit"}, Ask::quit},
      {{"a", "--quit", "b"}, Ask::quit},
      {{"-quit"}, Ask::open},
      {{"--Quit"}, Ask::open},
      {{"--quit=yes"}, Ask::open},
  };
  for (const auto& c : cases) {
    std::string all;
    for (const auto& a : c.args) all += a + " ";
    EXPECT_EQ(dashboardAsk(c.args), c.ask) << all;
  }
}

}  // namespace
}  // namespace orvix
