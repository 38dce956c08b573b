#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "os/lines.h"
#include "os/process.h"

extern char** environ;

namespace orvix::process {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Error sysError(const std::string& what, int e) {
  return Error{what + ": " + std::system_category().message(e), e};
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (const auto& t : texts) p.push_back(const_cast<char*>(t.c_str()));
  p.push_back(nullptr);
  return p;
}

// Starts the child; out and err, when not -1, become its standard output and
// error. In a group of its own it can be killed with all it has started.
Result<pid_t> startChild(const std::string& program, const std::vector<std::string>& args, int out,
                         int err, bool group, char* const* envp = environ) {
  std::vector<char*> argv = pointers(args);
  argv.insert(argv.begin(), const_cast<char*>(program.c_str()));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&fa, err, 2);
  // Descriptors that other threads open without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&reset, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &reset);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return sysError("start " + program, rc);
  return pid;
}

void wake(int fd) {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

Status exitError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Error{"exit status " + std::to_string(WEXITSTATUS(status))};
  }
  if (WIFSIGNALED(status)) return Error{"killed by signal " + std::to_string(WTERMSIG(status))};
  return Error{"ended in an unknown way"};
}

}  // namespace

Exit run(const std::string& program, const std::vector<std::string>& args, const Options& opt) {
  Exit ex;
  int o[2], e[2];
  if (pipe2(o, O_CLOEXEC) != 0) {
    ex.result = sysError("pipe", errno);
    return ex;
  }
  Fd outR(o[0]), outW(o[1]);
  if (pipe2(e, O_CLOEXEC) != 0) {
    ex.result = sysError("pipe", errno);
    return ex;
  }
  Fd errR(e[0]), errW(e[1]);
  Fd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  Fd ended(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.get() < 0 || ended.get() < 0) {
    ex.result = sysError("eventfd", errno);
    return ex;
  }

  const auto startedAt = Clock::now();
  auto pid = startChild(program, args, outW.get(), errW.get(), true);
  outW.reset();
  errW.reset();
  if (!pid.ok()) {
    ex.result = pid.error();
    return ex;
  }
  const pid_t child = pid.value();

  // Told when the child has ended; WNOWAIT leaves it unreaped, so its pid and
  // group cannot be taken by another process before a kill reaches them.
  std::jthread waiter([child, fd = ended.get()] {
    siginfo_t si{};
    while (waitid(P_PID, child, &si, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    wake(fd);
  });
  std::stop_callback onCancel(opt.cancel, [fd = stop.get()] { wake(fd); });

  Lines lines(opt.line);
  // Reads at most want bytes once; open turns false at the pipe's end or on
  // a read error.
  auto take = [&](int fd, bool isOut, bool& open, size_t want) {
    char buf[16384];
    ssize_t n;
    do {
      n = ::read(fd, buf, std::min(want, sizeof buf));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      open = false;
      return size_t{0};
    }
    std::string_view got(buf, static_cast<size_t>(n));
    if (!isOut)
      ex.err.append(got);
    else if (opt.line)
      lines.feed(got);
    else
      ex.out.append(got);
    return got.size();
  };
  // Reads what lies in the pipe now and no more, so that a writer the child
  // left behind cannot keep this reading.
  auto drain = [&](int fd, bool isOut, bool& open) {
    int ready = 0;
    if (::ioctl(fd, FIONREAD, &ready) != 0) return;
    for (auto left = static_cast<size_t>(ready); open && left > 0;)
      left -= take(fd, isOut, open, left);
  };

  const auto deadline =
      opt.limit > Clock::duration::zero() ? startedAt + opt.limit : Clock::time_point::max();
  bool outOpen = true, errOpen = true, exited = false;
  Status killedFor;
  // The run is the child's alone: a process it started that still holds the
  // pipes (a service, say) neither keeps the run going nor is killed after.
  while (!exited) {
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        killedFor = Error{"killed at the time limit"};
        break;
      }
      timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd p[4] = {{stop.get(), POLLIN, 0}, {ended.get(), POLLIN, 0}};
    int n = 2, outAt = -1, errAt = -1;
    if (outOpen) p[outAt = n++] = {outR.get(), POLLIN, 0};
    if (errOpen) p[errAt = n++] = {errR.get(), POLLIN, 0};
    int r = ::poll(p, static_cast<nfds_t>(n), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      killedFor = sysError("poll", errno);
      break;
    }
    if (p[0].revents) {
      killedFor = Error{"killed: cancelled"};
      break;
    }
    if (outAt >= 0 && p[outAt].revents) take(outR.get(), true, outOpen, SIZE_MAX);
    if (errAt >= 0 && p[errAt].revents) take(errR.get(), false, errOpen, SIZE_MAX);
    exited = p[1].revents != 0;
  }

  if (!killedFor.ok()) ::kill(-child, SIGKILL);
  waiter.join();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // What the child wrote before it ended lies in the pipes by now.
  if (outOpen) drain(outR.get(), true, outOpen);
  if (errOpen) drain(errR.get(), false, errOpen);
  ex.result = !killedFor.ok() ? killedFor : exitError(status);
  if (opt.line) lines.finish();
  return ex;
}

Status spawn(const std::string& program, const std::vector<std::string>& args) {
  auto pid = startChild(program, args, -1, -1, false);
  if (!pid.ok()) return pid.error();
  return {};
}

Status spawn(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  auto envp = pointers(env);
  auto pid = startChild(program, args, -1, -1, false, envp.data());
  if (!pid.ok()) return pid.error();
  return {};
}

Status spawn(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, std::chrono::milliseconds grace) {
  auto envp = pointers(env);
  auto pid = startChild(program, args, -1, -1, false, envp.data());
  if (!pid.ok()) return pid.error();
  // A descriptor of the child that turns readable when it ends (glibc 2.36
  // declares pidfd_open without C linkage). Without one, on a kernel before
  // 5.3, the child is taken as started.
  Fd child(static_cast<int>(::syscall(SYS_pidfd_open, pid.value(), 0)));
  if (child.get() < 0) return {};
  const auto deadline = Clock::now() + grace;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    pollfd p{child.get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    break;
  }
  int status = 0;
  while (waitpid(pid.value(), &status, 0) < 0 && errno == EINTR) {
  }
  auto how = exitError(status);
  return Error{"start " + program + ": it ended at once (" +
               (!how.ok() ? how.error().text : "exit status 0") + ")"};
}

}  // namespace orvix::process
