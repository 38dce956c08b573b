// Paths as the user and the folder dialog give them: where a dialog opens,
// and a chosen folder in clean form. Both separators count on Windows.
#pragma once

#include <string>

namespace orvix::os {

// The folder a dialog asked to start at start opens in: start when it is an
// existing folder, else its nearest existing parent; empty when there is
// none, and for an empty start.
std::string startFolder(const std::string& start);

// A path without doubled separators, "." elements or a trailing separator
// (a root keeps its own: "/", "C:\"), with ".." taken back lexically; on
// Windows its separators are all "\". "." for an empty path.
std::string cleanPath(const std::string& path);

}  // namespace orvix::os
