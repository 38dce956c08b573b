// What the Linux code of the layers shares: the system's words for an error,
// an owned file descriptor, the wake-up of an event descriptor and the wait
// for one to turn readable. Only Linux code includes this: the *_linux.cpp
// files, the GTK toolkit's and the Linux-only development programs.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "base/error.h"
#include "os/deadline.h"

namespace orvix::sys {

// "what: the system's words" for the error number err, keeping err for
// comparison. Any thread.
Error error(const std::string& what, int err);

// Closes a file descriptor when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Wakes whoever polls the eventfd fd. It never blocks, and a failure would
// leave nothing to do: fit for a stop callback.
void wake(int fd);
// The same as a stop callback: std::stop_callback<sys::Waker>.
struct Waker {
  int fd;
  void operator()() const { wake(fd); }
};

// A poll's timeout in milliseconds for a wait until the deadline; -1 for one
// that never comes.
int pollTimeout(const Deadline& until);

// Whether fd turns readable by the deadline; false once it has passed, and
// when poll fails.
bool readableBy(int fd, const Deadline& until);

// A descriptor of the process pid that turns readable when it ends, reaped
// or not; none (-1) on a kernel before 5.3 or when it has gone.
Fd processFd(pid_t pid);

}  // namespace orvix::sys
