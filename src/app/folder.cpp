#include "app/folder.h"

#include <filesystem>
#include <system_error>

#include "os/os.h"

namespace orvix {

namespace fs = std::filesystem;

std::string startFolder(const std::string& start) {
  fs::path p = os::filePath(start);
  while (!p.empty()) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) return os::pathText(p);
    fs::path parent = p.parent_path();
    if (parent == p) return {};
    p = parent;
  }
  return {};
}

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  std::string clean = os::pathText(os::filePath(path).lexically_normal());
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

std::function<Result<std::string>(const std::string&)> folderPicker(shell::Window window) {
  return [window](const std::string& start) mutable -> Result<std::string> {
    auto chosen = window.chooseFolder("Data folder", startFolder(start));
    if (!chosen.ok()) return chosen;
    return cleanPath(chosen.value());
  };
}

}  // namespace orvix
