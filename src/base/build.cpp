/*
 * Derives a number and a host name from the fixed build texts.
 */
#include "base/build.h"

#include <charconv>

namespace orvix::build {

int64_t serial() {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(serialText.data(), serialText.data() + serialText.size(), n);
  // Text after the digits counts as failure too: "117x" gives 0.
  if (ec != std::errc() || end != serialText.data() + serialText.size()) return 0;
  return n;
}

std::string_view migrationHost() {
  std::string_view rest = migrationUrl;
  size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/:?#"));
}

}  // namespace orvix::build
