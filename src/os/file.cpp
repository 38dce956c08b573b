/*
 * Repeats the platform's single steps, which may move fewer bytes than asked, until a whole file
 * is read or written. Reading checks type and size before it takes the first byte. Both writers
 * share one path that opens, writes, flushes where asked and closes, and that removes nothing when
 * a step fails.
 */
#include "os/file.h"

#include "os/file_platform.h"

namespace orvix::os {
namespace {

Error tooLarge(const std::string& path, size_t limit) {
  return Error{path + " is larger than " + std::to_string(limit) + " bytes"};
}

Status writeAll(OpenFile& file, std::span<const unsigned char> bytes) {
  // Ends because writeSome moves at least one byte or fails; empty input leaves an empty file.
  while (!bytes.empty()) {
    auto wrote = writeSome(file, bytes);
    if (!wrote.ok()) return wrote.error();
    bytes = bytes.subspan(wrote.value());
  }
  return {};
}

// Fails with the first step that failed; a close follows a failed write all
// the same.
Status writeWhole(const std::string& path, std::span<const unsigned char> bytes, NewFile kind,
                  bool flushed) {
  auto file = openToWrite(path, kind);
  if (!file.ok()) return file.error();
  Status err = writeAll(*file.value(), bytes);
  if (err.ok() && flushed) err = flush(*file.value());
  // The system may report a write error only at the close, so its result counts when the earlier
  // steps succeeded.
  Status closed = close(std::move(file.value()));
  return err.ok() ? closed : err;
}

}  // namespace

Result<std::optional<std::string>> readSmallFile(const std::string& path, size_t limit) {
  auto file = openToRead(path);
  if (!file.ok()) return file.error();
  if (!file.value()) return std::optional<std::string>();
  auto size = regularSize(*file.value());
  if (!size.ok()) return size.error();
  if (!size.value()) return Error{path + " is not a regular file"};
  if (*size.value() > limit) return tooLarge(path, limit);
  // The file may grow while it is read: one byte past the limit tells.
  std::string text(limit + 1, '\0');
  // With a limit of 4 the buffer holds 5: a file of 4 bytes ends at got 4 and passes, a fifth byte
  // makes got 5 and fails.
  size_t got = 0;
  while (got < text.size()) {
    auto part = readSome(*file.value(), std::span(text).subspan(got));
    if (!part.ok()) return part.error();
    if (part.value() == 0) break;
    got += part.value();
  }
  if (got > limit) return tooLarge(path, limit);
  text.resize(got);
  return std::optional<std::string>(std::move(text));
}

Status writeNew(const std::string& path, std::span<const unsigned char> bytes) {
  return writeWhole(path, bytes, NewFile::program, false);
}

Status writeFlushed(const std::string& path, std::string_view text) {
  std::span bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return writeWhole(path, bytes, NewFile::replace, true);
}

}  // namespace orvix::os
