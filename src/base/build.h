// Values fixed when the program is built.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvix::build {

extern const std::string_view serialText;    // such as "117"; "0" in a development build
extern const std::string_view migrationUrl;  // the maker's migration site

// The serial as a number; 0 when the text is not a whole decimal number.
int64_t serial();
// The host name of the migration site address.
std::string_view migrationHost();

}  // namespace orvix::build
