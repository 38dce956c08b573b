#include "os/path.h"

#include <filesystem>
#include <system_error>

#include "os/os.h"

namespace orvix::os {

namespace fs = std::filesystem;

std::string startFolder(const std::string& start) {
  fs::path p = filePath(start);
  while (!p.empty()) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) return pathText(p);
    fs::path parent = p.parent_path();
    if (parent == p) return {};
    p = parent;
  }
  return {};
}

std::string cleanPath(const std::string& path) {
  fs::path clean = filePath(path).lexically_normal();
  // A trailing separator leaves an empty last element; the root has none.
  while (clean.has_relative_path() && !clean.has_filename()) clean = clean.parent_path();
  return clean.empty() ? "." : pathText(clean);
}

}  // namespace orvix::os
