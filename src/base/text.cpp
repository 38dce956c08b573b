/*
 * Strips blanks by narrowing a view, without copying, and shortens UTF-8 strings by counting lead
 * bytes.
 */
#include "base/text.h"

namespace orvix {

std::string_view trim(std::string_view text, std::string_view blanks) {
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string clipped(const std::string& text, size_t max) {
  auto starts = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  size_t seen = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (!starts(text[at])) continue;
    // With max 3, "abcd" becomes "ab…" while "abc" comes back whole; seen starts at 1 here, so max
    // 0 cuts nothing.
    if (++seen == max) {
      size_t next = at + 1;
      while (next < text.size() && !starts(text[next])) ++next;
      if (next == text.size()) return text;
      return text.substr(0, at) + "\u2026";
    }
  }
  return text;
}

}  // namespace orvix
