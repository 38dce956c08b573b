/*
 * Carries out the single file steps with Windows calls on a handle kept together with its path.
 * Sizes are 64-bit while one read or write takes a 32-bit count, so each call is capped and the
 * caller's loop does the rest. Closing after success goes through close, which reports a failure;
 * dropping an OwnedFile reports nothing.
 */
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

// FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that regularSize can turn it down as no
// regular file. The wide sharing lets others write, rename or delete the file meanwhile.
Result<OwnedFile> openToRead(const std::string& path) {
  win::Handle h(::CreateFileW(win::wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h) return OwnedFile(new OpenFile{path, std::move(h)});
  DWORD e = ::GetLastError();
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return OwnedFile();
  return win::sysError("open " + path, e);
}

Result<std::optional<uint64_t>> regularSize(OpenFile& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.handle.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::optional<uint64_t>();
  // The two halves make one number: high 1 and low 5 give 4294967301.
  return std::optional<uint64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                                 info.nFileSizeLow);
}

Result<size_t> readSome(OpenFile& file, std::span<char> room) {
  DWORD n = 0;
  // At most 1 MiB a call. Without the cap, room of exactly 4 GiB would become 0 in the cast, and a
  // read of 0 bytes looks like the end of the file.
  DWORD want = static_cast<DWORD>(std::min<size_t>(room.size(), 1 << 20));
  if (!::ReadFile(file.handle.get(), room.data(), want, &n, nullptr))
    return win::lastError("read " + file.path);
  return size_t{n};
}

Result<OwnedFile> openToWrite(const std::string& path, NewFile kind) {
  // Sharing is 0, so nobody else can open the file until it is closed.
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
  // release gives up ownership first, so that the handle is not closed twice.
  if (!::CloseHandle(file->handle.release())) return win::lastError("close " + file->path);
  return {};
}

}  // namespace orvix::os
