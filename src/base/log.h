// The standard log: "YYYY/MM/DD HH:MM:SS message" lines on standard error.
#pragma once

#include <string_view>

namespace orvix::log {

void print(std::string_view message);
// Writes the line and ends the process with status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace orvix::log
