// Text without its surrounding blanks.
#pragma once

#include <string_view>

namespace orvix {

// ASCII white space.
inline constexpr std::string_view whiteSpace = " \t\n\r\v\f";

// text without the blanks at its start and end.
std::string_view trim(std::string_view text, std::string_view blanks = whiteSpace);

}  // namespace orvix
