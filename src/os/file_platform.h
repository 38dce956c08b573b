// What file.cpp asks of file_linux.cpp and file_windows.cpp: a file opened
// for writing, one write at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace orvix::os {

enum class NewFile {
  program,  // must not exist yet; executable
  replace,  // made, or written over; open to the user alone
};

// The platform's open file, which knows its path for the errors it reports.
struct OpenFile;
// Closes one without a word, for a file whose writing has failed.
struct CloseFile {
  void operator()(OpenFile* file) const;
};
using OwnedFile = std::unique_ptr<OpenFile, CloseFile>;

Result<OwnedFile> openToWrite(const std::string& path, NewFile kind);
// Writes some of bytes, at least one; how many.
Result<size_t> writeSome(OpenFile& file, std::span<const unsigned char> bytes);
// Flushes what was written to disk.
Status flush(OpenFile& file);
// Closes the file; fails when the close does.
Status close(OwnedFile file);

}  // namespace orvix::os
