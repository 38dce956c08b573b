// The folder dialog as the local API asks for it: where it opens, and the
// chosen folder in clean form.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "shell/shell.h"

namespace orvix {

// The folder a dialog asked to start at start opens in: start when it is an
// existing folder, else its nearest existing parent; empty when there is
// none, and for an empty start.
std::string startFolder(const std::string& start);

// A path without doubled separators, "." elements or a trailing separator,
// with ".." taken back lexically.
std::string cleanPath(const std::string& path);

// The pick of the local API for a window: the folder chooser titled "Data
// folder", opening at startFolder of what it is given.
std::function<Result<std::string>(const std::string&)> folderPicker(shell::Window window);

}  // namespace orvix
