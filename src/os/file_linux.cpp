#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/file_platform.h"
#include "os/sys_linux.h"

namespace orvix::os {

struct OpenFile {
  std::string path;
  sys::Fd fd;
};

void CloseFile::operator()(OpenFile* file) const {
  delete file;
}

Result<OwnedFile> openToWrite(const std::string& path, NewFile kind) {
  int fd = kind == NewFile::program
               ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755)
               : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return sys::error("open " + path, errno);
  return OwnedFile(new OpenFile{path, sys::Fd(fd)});
}

Result<size_t> writeSome(OpenFile& file, std::span<const unsigned char> bytes) {
  for (;;) {
    ssize_t n = ::write(file.fd.get(), bytes.data(), bytes.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return sys::error("write " + file.path, errno);
  }
}

Status flush(OpenFile& file) {
  if (::fsync(file.fd.get()) != 0) return sys::error("sync " + file.path, errno);
  return {};
}

Status close(OwnedFile file) {
  if (::close(file->fd.release()) != 0) return sys::error("close " + file->path, errno);
  return {};
}

}  // namespace orvix::os
