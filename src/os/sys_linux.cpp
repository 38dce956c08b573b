#include "os/sys_linux.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace orvix::sys {
namespace {

// strerror_r comes in two forms: the GNU one, which glibc gives where
// _GNU_SOURCE is set (as g++ sets it), returns the words, which may lie
// outside buf; the XSI one fills buf and returns 0. Each overload reads one.
[[maybe_unused]] const char* words(const char* gnu, const char*) {
  return gnu;
}
[[maybe_unused]] const char* words(int xsi, const char* buf) {
  return xsi == 0 ? buf : nullptr;
}

}  // namespace

Error error(const std::string& what, int err) {
  // strerror's buffer is shared by every thread; strerror_r's is ours.
  char buf[256] = "";
  const char* said = words(::strerror_r(err, buf, sizeof buf), buf);
  return Error{what + ": " + (said ? said : "Unknown error " + std::to_string(err)), err};
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void wake(int fd) {
  uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

int pollTimeout(const Deadline& until) {
  if (until.never()) return -1;
  return static_cast<int>(std::clamp<int64_t>(until.left().count(), 0, INT_MAX));
}

bool readableBy(int fd, const Deadline& until) {
  pollfd p{fd, POLLIN, 0};
  while (!until.passed()) {
    int r = ::poll(&p, 1, pollTimeout(until));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

Fd processFd(pid_t pid) {
  // glibc 2.36 declares pidfd_open without C linkage.
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

}  // namespace orvix::sys
