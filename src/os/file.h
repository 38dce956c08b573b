// Files written whole. file.cpp writes every byte once, over the single
// steps of file_linux.cpp and file_windows.cpp.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvix::os {

// Writes a file that must not exist yet, executable. A partly written file
// is left for the caller's folder removal.
Status writeNew(const std::string& path, std::span<const unsigned char> bytes);

// Writes text to a new file at path, or over one a killed writer left, open
// to the user alone, and flushes it to disk. A partly written file is left.
Status writeFlushed(const std::string& path, std::string_view text);

}  // namespace orvix::os
