/*
 * Turns a window into a callable that asks for a folder; a failed choice goes back before any path
 * is cleaned.
 */
#include "app/folder.h"

#include "os/path.h"

namespace orvix {

std::function<Result<std::string>(const std::string&)> folderPicker(shell::Window window) {
  return [window](const std::string& start) mutable -> Result<std::string> {
    auto chosen = window.chooseFolder("Data folder", os::startFolder(start));
    if (!chosen.ok()) return chosen;
    return os::cleanPath(chosen.value());
  };
}

}  // namespace orvix
