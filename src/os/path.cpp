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
  std::string text = pathText(clean);
  // A share's path on Windows ("\\server\share") begins with two separators,
  // which the library's normal form makes one: a folder on the current drive.
  auto separator = [](char c) {
    return c == '/' || c == static_cast<char>(fs::path::preferred_separator);
  };
  bool share = fs::path::preferred_separator != '/' && path.size() > 1 && separator(path[0]) &&
               separator(path[1]);
  if (share && text.size() > 1 && text[1] != '\\') text = '\\' + text;
  return text.empty() ? "." : text;
}

}  // namespace orvix::os
