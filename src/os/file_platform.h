// What file.cpp asks of file_linux.cpp and file_windows.cpp: a file opened
// for reading or writing, one read or write at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

// Opens path for reading, without waiting on what is there (a pipe, say);
// none when nothing is there.
Result<OwnedFile> openToRead(const std::string& path);
// Its size when it is a regular file; none for anything else.
Result<std::optional<uint64_t>> regularSize(OpenFile& file);
// Reads into some of room; how many, zero at the end.
Result<size_t> readSome(OpenFile& file, std::span<char> room);

Result<OwnedFile> openToWrite(const std::string& path, NewFile kind);
// Writes some of bytes, at least one; how many.
Result<size_t> writeSome(OpenFile& file, std::span<const unsigned char> bytes);
// Flushes what was written to disk.
Status flush(OpenFile& file);
// Closes the file; fails when the close does.
Status close(OwnedFile file);

}  // namespace orvix::os
