// Text without its surrounding blanks, and text cut to a length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvix {

// ASCII white space.
inline constexpr std::string_view whiteSpace = " \t\n\r\v\f";

// text without the blanks at its start and end.
std::string_view trim(std::string_view text, std::string_view blanks = whiteSpace);

// text cut to at most max characters, an ellipsis taking the last place;
// cut between characters, never inside one's UTF-8 bytes.
std::string clipped(const std::string& text, size_t max);

}  // namespace orvix
