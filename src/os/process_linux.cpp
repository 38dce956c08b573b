#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "os/process_platform.h"
#include "os/sys_linux.h"

extern char** environ;

namespace orvix::process {
namespace {

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (const auto& t : texts) p.push_back(const_cast<char*>(t.c_str()));
  p.push_back(nullptr);
  return p;
}

// Starts the child; out and err, when not -1, become its standard output and
// error. In a group of its own it can be killed with all it has started.
Result<pid_t> startChild(const std::string& program, const std::vector<std::string>& args, int out,
                         int err, bool group, char* const* envp) {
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
  if (rc != 0) return sys::error("start " + program, rc);
  return pid;
}

// Reaps the child; its wait status.
int reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string howEnded(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended in an unknown way";
}

// The read end of an output pipe.
struct Pipe {
  explicit Pipe(Stream from) : stream(from) {}

  Stream stream;
  sys::Fd read;
  bool open = true;  // false at the pipe's end or after a read error
};

// Reads at most want bytes from the pipe once, into sink; how many.
size_t readOnce(Pipe& p, size_t want, Sink& sink) {
  char buf[16384];
  ssize_t n;
  do {
    n = ::read(p.read.get(), buf, std::min(want, sizeof buf));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    p.open = false;
    return 0;
  }
  sink.take(p.stream, std::string_view(buf, static_cast<size_t>(n)));
  return static_cast<size_t>(n);
}

// Reads what lies in the pipe now and no more, so that a writer the child
// left behind cannot keep this reading.
void readWhatIsThere(Pipe& p, Sink& sink) {
  int ready = 0;
  if (!p.open || ::ioctl(p.read.get(), FIONREAD, &ready) != 0) return;
  for (auto left = static_cast<size_t>(ready); p.open && left > 0;) left -= readOnce(p, left, sink);
}

}  // namespace

struct Child::State {
  pid_t pid = 0;
  Pipe out{Stream::out}, err{Stream::err};
  sys::Fd stop, ended;  // eventfds: a stop was requested; the child has ended
  // Told when the child has ended; WNOWAIT leaves it unreaped, so its pid and
  // group cannot be taken by another process before a kill reaches them.
  std::jthread waiter;
  std::optional<std::stop_callback<sys::Waker>> onCancel;
};

Child::Child(std::unique_ptr<State> state) : s_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child::~Child() = default;

Result<Child> Child::start(const std::string& program, const std::vector<std::string>& args,
                           std::stop_token cancel) {
  auto s = std::make_unique<State>();
  int o[2], e[2];
  if (::pipe2(o, O_CLOEXEC) != 0) return sys::error("pipe", errno);
  s->out.read.reset(o[0]);
  sys::Fd outW(o[1]);
  if (::pipe2(e, O_CLOEXEC) != 0) return sys::error("pipe", errno);
  s->err.read.reset(e[0]);
  sys::Fd errW(e[1]);
  s->stop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  s->ended.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (s->stop.get() < 0 || s->ended.get() < 0) return sys::error("eventfd", errno);

  auto pid = startChild(program, args, outW.get(), errW.get(), true, environ);
  if (!pid.ok()) return pid.error();
  s->pid = pid.value();
  s->waiter = std::jthread([child = s->pid, fd = s->ended.get()] {
    siginfo_t si{};
    while (::waitid(P_PID, child, &si, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    sys::wake(fd);
  });
  s->onCancel.emplace(std::move(cancel), sys::Waker{s->stop.get()});
  return Child(std::move(s));
}

Result<Seen> Child::await(const Deadline& until, Sink& sink) {
  pollfd p[4] = {{s_->stop.get(), POLLIN, 0}, {s_->ended.get(), POLLIN, 0}};
  nfds_t n = 2;
  Pipe* at[4] = {};
  for (Pipe* pipe : {&s_->out, &s_->err}) {
    if (!pipe->open) continue;
    at[n] = pipe;
    p[n++] = {pipe->read.get(), POLLIN, 0};
  }
  if (::poll(p, n, sys::pollTimeout(until)) < 0) {
    if (errno == EINTR) return Seen::more;
    return sys::error("poll", errno);
  }
  if (p[0].revents) return Seen::cancelled;
  for (nfds_t i = 2; i < n; ++i)
    if (p[i].revents) readOnce(*at[i], SIZE_MAX, sink);
  return p[1].revents ? Seen::ended : Seen::more;
}

void Child::kill() {
  ::kill(-s_->pid, SIGKILL);
}

Status Child::ended() {
  s_->waiter.join();
  int status = reap(s_->pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return Error{howEnded(status)};
}

void Child::drain(Stream from, Sink& sink) {
  readWhatIsThere(from == Stream::out ? s_->out : s_->err, sink);
}

Result<std::optional<std::string>> startAlone(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::vector<std::string>* env,
                                              std::optional<std::chrono::milliseconds> grace) {
  std::vector<char*> envp = env ? pointers(*env) : std::vector<char*>();
  auto pid = startChild(program, args, -1, -1, false, env ? envp.data() : environ);
  if (!pid.ok()) return pid.error();
  if (!grace) return std::optional<std::string>();
  // Without a descriptor of the child, on a kernel before 5.3, it is taken
  // as started.
  sys::Fd child = sys::processFd(pid.value());
  if (child.get() < 0 || !sys::readableBy(child.get(), Deadline::in(*grace)))
    return std::optional<std::string>();
  return std::optional<std::string>(howEnded(reap(pid.value())));
}

}  // namespace orvix::process
