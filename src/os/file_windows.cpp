#include <windows.h>

#include <algorithm>

#include "os/file_platform.h"
#include "os/text_windows.h"

namespace orvix::os {

struct OpenFile {
  std::string path;
  win::Handle handle;
};

void CloseFile::operator()(OpenFile* file) const {
  delete file;
}

Result<OwnedFile> openToWrite(const std::string& path, NewFile kind) {
  win::Handle h(::CreateFileW(win::wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                              kind == NewFile::program ? CREATE_NEW : CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return win::lastError("open " + path);
  return OwnedFile(new OpenFile{path, std::move(h)});
}

Result<size_t> writeSome(OpenFile& file, std::span<const unsigned char> bytes) {
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
  if (!::WriteFile(file.handle.get(), bytes.data(), want, &n, nullptr))
    return win::lastError("write " + file.path);
  return size_t{n};
}

Status flush(OpenFile& file) {
  if (!::FlushFileBuffers(file.handle.get())) return win::lastError("sync " + file.path);
  return {};
}

Status close(OwnedFile file) {
  if (!::CloseHandle(file->handle.release())) return win::lastError("close " + file->path);
  return {};
}

}  // namespace orvix::os
