/*
 * Carries out the single file steps with Linux calls on a descriptor kept together with its path.
 * An interrupted read or write is tried again here, so callers see only progress, the end of the
 * file or a real error. Closing after success goes through close, which reports a failure;
 * dropping an OwnedFile reports nothing.
 */
#include <fcntl.h>
#include <sys/stat.h>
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

Result<OwnedFile> openToRead(const std::string& path) {
  // Non-blocking, so that a pipe put in the file's place cannot hold the read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) return OwnedFile(new OpenFile{path, sys::Fd(fd)});
  // ENOTDIR means that a parent in the path is itself a file, so nothing can be there either.
  if (errno == ENOENT || errno == ENOTDIR) return OwnedFile();
  return sys::error("open " + path, errno);
}

Result<std::optional<uint64_t>> regularSize(OpenFile& file) {
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0) return sys::error("stat " + file.path, errno);
  // Asked of the open descriptor, not the path, so the answer holds for the very file that is read
  // next.
  if (!S_ISREG(st.st_mode)) return std::optional<uint64_t>();
  return std::optional<uint64_t>(static_cast<uint64_t>(st.st_size));
}

Result<size_t> readSome(OpenFile& file, std::span<char> room) {
  for (;;) {
    ssize_t n = ::read(file.fd.get(), room.data(), room.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return sys::error("read " + file.path, errno);
  }
}

Result<OwnedFile> openToWrite(const std::string& path, NewFile kind) {
  // O_EXCL fails when the name is taken, even by a link; O_TRUNC empties what a former writer
  // left.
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
  // release takes the descriptor out of its owner, which would otherwise close the same number a
  // second time.
  if (::close(file->fd.release()) != 0) return sys::error("close " + file->path, errno);
  return {};
}

}  // namespace orvix::os
