// The install arguments from a data folder and a capacity: the first byte
// tells how long the folder is, the rest is split there.
#include <regex>

#include "core/words.h"
#include "faces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest = fuzz::text(data + 1, size - 1);
  std::string_view folder = rest.substr(0, std::min<size_t>(data[0], rest.size()));
  std::string_view capacity = rest.substr(folder.size());
  auto got = orvix::installArgs(folder, capacity);
  if (!got.ok()) return 0;
  // Each argument is one of the three, and what it carries is what the
  // helper may be given.
  const auto& args = got.value();
  fuzz::require(!args.empty() && args[0] == "--install" && args.size() <= 3);
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.starts_with("--data=")) {
      fuzz::require(a.substr(7) == folder && !folder.empty() && folder.size() <= 240);
      fuzz::require(folder.find_first_of(std::string_view("\0\r\n\"<>|?*", 9)) ==
                    std::string_view::npos);
    } else {
      fuzz::require(a.starts_with("--capacity=") && a.substr(11) == capacity);
      fuzz::require(std::regex_match(capacity.begin(), capacity.end(), orvix::capacityPattern));
    }
  }
  return 0;
}
