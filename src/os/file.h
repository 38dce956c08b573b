// Files read and written whole. file.cpp reads and writes every byte once,
// over the single steps of file_linux.cpp and file_windows.cpp.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvix::os {

// The whole text of the regular file at path, read without waiting on it;
// none when nothing is there. Fails for anything else there (a folder, a
// pipe, a device, through a link too), for a file longer than limit bytes,
// and when it cannot be read. Any thread.
Result<std::optional<std::string>> readSmallFile(const std::string& path, size_t limit);

// Writes a file that must not exist yet, executable. A partly written file
// is left for the caller's folder removal.
Status writeNew(const std::string& path, std::span<const unsigned char> bytes);

// Writes text to a new file at path, or over one a killed writer left, open
// to the user alone, and flushes it to disk. A partly written file is left.
Status writeFlushed(const std::string& path, std::string_view text);

}  // namespace orvix::os
