// The folder dialog as the local API asks for it: opening where os::startFolder
// says, giving the chosen folder in os::cleanPath's form.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "shell/shell.h"

namespace orvix {

// The pick of the local API for a window: the folder chooser titled "Data
// folder", opening at startFolder of what it is given.
std::function<Result<std::string>(const std::string&)> folderPicker(shell::Window window);

}  // namespace orvix
