#include "os/file.h"

#include "os/file_platform.h"

namespace orvix::os {
namespace {

Status writeAll(OpenFile& file, std::span<const unsigned char> bytes) {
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
  Status closed = close(std::move(file.value()));
  return err.ok() ? closed : err;
}

}  // namespace

Status writeNew(const std::string& path, std::span<const unsigned char> bytes) {
  return writeWhole(path, bytes, NewFile::program, false);
}

Status writeFlushed(const std::string& path, std::string_view text) {
  std::span bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return writeWhole(path, bytes, NewFile::replace, true);
}

}  // namespace orvix::os
