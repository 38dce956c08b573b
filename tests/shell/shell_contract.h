// The window shell's contract, one table for both forms: each case is a run
// of orvix-shell-contract (tests/programs/shell_contract.cpp) over the real
// shell, which prints what the shell answered, a line each; the form's
// desktop test starts it on its desktop, does the user's part where the
// case has one, and looks for the lines the contract promises.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace orvix::test {

// What the user does while the case runs, once it has printed "ready".
enum class UserPart {
  none,
  clickBothItems,  // clicks the tray menu's first item (disabled), then its second
  countIcons,      // reads how often the icon changed once the program has ended
};

struct ContractCase {
  const char* name;  // the program's argument and the test's name
  UserPart user;
  std::vector<std::string> lines;    // each printed, in any order
  std::vector<std::string> without;  // none of these printed
};

inline void PrintTo(const ContractCase& c, std::ostream* os) {
  *os << c.name;
}

inline const std::vector<ContractCase>& contractCases() {
  static const std::vector<ContractCase> cases = {
      // Every operation after the end answers at once: those that give no
      // answer do nothing, queries give their failure value, and a folder
      // dialog asked for then is cancelled.
      {"OperationsAfterTheEnd",
       UserPart::none,
       {"posted", "visible 0", "maximised 0", "full screen 0", "size 0x0",
        "open the application has ended", "tray removed", "folder cancelled by user"},
       {}},
      // A folder dialog still open when the application ends is answered as
      // a close without a choice.
      {"TheEndAnswersAnOpenDialog", UserPart::none, {"folder cancelled by user"}, {}},
      // A click on a disabled item does nothing, whatever sends it: the
      // desktop may send one that its menu would not.
      {"ADisabledItemsClickDoesNothing",
       UserPart::clickBothItems,
       {"clicked Open"},
       {"clicked Status"}},
      // The image the icon shows already changes nothing; another one is
      // shown once.
      {"TheSameImageTwiceChangesNothing", UserPart::countIcons, {"images set"}, {}},
  };
  return cases;
}

}  // namespace orvix::test
