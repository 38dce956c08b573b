#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/cmdline.h"
#include "os/process_platform.h"
#include "os/text_windows.h"

namespace orvix::process {
namespace {

// The read end of an output pipe, read with overlapped calls so that one
// thread can wait on both pipes, the child and a cancel at once. The write
// end is the child's.
struct Pipe {
  explicit Pipe(Stream from) : stream(from) {}

  Stream stream;
  win::Handle read, write, event;
  OVERLAPPED ov{};
  char buf[16384];
  bool open = true;
  bool pending = false;
};

Status makePipe(Pipe& p) {
  // Anonymous pipes cannot be read overlapped; a named pipe of a name no one
  // else has can.
  static std::atomic<unsigned> serial;
  std::wstring name = L"\\\\.\\pipe\\orvix-out-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(++serial);
  p.read.reset(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
  if (!p.read) return win::lastError("pipe");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  p.write.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!p.write) return win::lastError("pipe");
  p.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!p.event) return win::lastError("pipe");
  p.ov.hEvent = p.event.get();
  return {};
}

Result<win::Handle> nullInput() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  win::Handle h(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));
  if (!h) return win::lastError("open NUL");
  return h;
}

// An inheritable copy of one of this process's standard handles; none when
// it has none.
win::Handle inheritable(DWORD which) {
  HANDLE own = ::GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own && own != INVALID_HANDLE_VALUE &&
      !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
    copy = nullptr;
  return win::Handle(copy);
}

// The name of an environment entry; "=C:=C:\\x" keeps a drive's folder
// under the name "=C:".
std::wstring_view nameOf(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

// The environment block of CreateProcessW: each entry ends in a null, and
// one more null ends the block. The system keeps a block sorted by name,
// without regard to letter case, and its changes in the child rely on that.
std::wstring environmentBlock(const std::vector<std::string>& env) {
  std::vector<std::wstring> entries;
  for (const auto& e : env) entries.push_back(win::wide(e));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    auto x = nameOf(a), y = nameOf(b);
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                  static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

struct Start {
  HANDLE in = nullptr, out = nullptr, err = nullptr;  // inherited as the standard handles
  const std::vector<std::string>* env = nullptr;      // none: this process's
  bool hidden = false;                                // no window, no console
  bool suspended = false;
};

// Starts program with args. Only the standard handles are inherited, so that
// a child started meanwhile by another thread cannot hold our pipes open.
Result<PROCESS_INFORMATION> startChild(const std::string& program,
                                       const std::vector<std::string>& args, const Start& how) {
  std::wstring line = win::wide(quoteArg(program));
  for (const auto& a : args) line += L" " + win::wide(quoteArg(a));

  std::vector<HANDLE> inherit;
  for (HANDLE h : {how.in, how.out, how.err})
    if (h && std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrBuf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size))
    return win::lastError("start " + program);
  struct Done {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~Done() { ::DeleteProcThreadAttributeList(a); }
  } done{attrs};
  if (!inherit.empty() &&
      !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr))
    return win::lastError("start " + program);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = how.in;
  si.StartupInfo.hStdOutput = how.out;
  si.StartupInfo.hStdError = how.err;
  si.lpAttributeList = attrs;
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (how.hidden) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
  }
  if (how.suspended) flags |= CREATE_SUSPENDED;
  std::wstring block;
  if (how.env) block = environmentBlock(*how.env);

  PROCESS_INFORMATION pi{};
  // The program's own path, never a search: no folder of the caller's can
  // put another program in its place.
  if (!::CreateProcessW(win::wide(program).c_str(), line.data(), nullptr, nullptr,
                        inherit.empty() ? FALSE : TRUE, flags, how.env ? block.data() : nullptr,
                        nullptr, &si.StartupInfo, &pi))
    return win::lastError("start " + program);
  return pi;
}

// Keeps a read waiting on the pipe, handing sink whatever comes at once.
void issue(Pipe& p, Sink& sink) {
  while (p.open && !p.pending) {
    DWORD n = 0;
    if (::ReadFile(p.read.get(), p.buf, sizeof p.buf, &n, &p.ov)) {
      sink.take(p.stream, std::string_view(p.buf, n));
    } else if (::GetLastError() == ERROR_IO_PENDING) {
      p.pending = true;
    } else {
      p.open = false;  // the pipe has ended
    }
  }
}

// Takes the pipe's pending read into sink once it is done; with wait, waits
// for that.
void complete(Pipe& p, bool wait, Sink& sink) {
  DWORD n = 0;
  if (!::GetOverlappedResult(p.read.get(), &p.ov, &n, wait ? TRUE : FALSE)) {
    DWORD e = ::GetLastError();
    if (e == ERROR_IO_INCOMPLETE) return;
    p.pending = false;
    if (e != ERROR_OPERATION_ABORTED) p.open = false;
    return;
  }
  p.pending = false;
  sink.take(p.stream, std::string_view(p.buf, n));
}

// Once the child has ended, all it wrote is in the pipe: take that, and
// wait for no one else who holds the pipe.
void drainPipe(Pipe& p, Sink& sink) {
  while (p.open) {
    issue(p, sink);
    if (!p.pending) return;
    DWORD avail = 0;
    if (::WaitForSingleObject(p.event.get(), 0) != WAIT_OBJECT_0 &&
        (!::PeekNamedPipe(p.read.get(), nullptr, 0, nullptr, &avail, nullptr) || avail == 0)) {
      ::CancelIoEx(p.read.get(), &p.ov);
      complete(p, true, sink);
      return;
    }
    complete(p, true, sink);
  }
}

// A wait's timeout in milliseconds for a wait until the deadline.
DWORD waitTimeout(const Deadline& until) {
  if (until.never()) return INFINITE;
  return static_cast<DWORD>(std::clamp<int64_t>(until.left().count(), 0, INFINITE - 1));
}

// Sets the stop event: a stop callback's callable.
struct SetStop {
  HANDLE event;
  void operator()() const { ::SetEvent(event); }
};

}  // namespace

struct Child::State {
  std::string program;
  Pipe out{Stream::out}, err{Stream::err};
  win::Handle stop, job, process;
  std::optional<std::stop_callback<SetStop>> onCancel;
};

Child::Child(std::unique_ptr<State> state) : s_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child::~Child() = default;

Result<Child> Child::start(const std::string& program, const std::vector<std::string>& args,
                           std::stop_token cancel) {
  auto s = std::make_unique<State>();
  s->program = program;
  if (auto e = makePipe(s->out); !e.ok()) return e.error();
  if (auto e = makePipe(s->err); !e.ok()) return e.error();
  auto in = nullInput();
  if (!in.ok()) return in.error();
  s->stop.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Everything the child starts is in its job, and the job ends whole.
  s->job.reset(::CreateJobObjectW(nullptr, nullptr));
  if (!s->stop || !s->job) return win::lastError("start " + program);

  auto started =
      startChild(program, args,
                 {in.value().get(), s->out.write.get(), s->err.write.get(), nullptr, true, true});
  s->out.write.reset();
  s->err.write.reset();
  in.value().reset();
  if (!started.ok()) return started.error();
  s->process.reset(started.value().hProcess);
  win::Handle thread(started.value().hThread);
  if (!::AssignProcessToJobObject(s->job.get(), s->process.get())) {
    Error failed = win::lastError("start " + program);
    ::TerminateProcess(s->process.get(), 1);
    ::WaitForSingleObject(s->process.get(), INFINITE);
    return failed;
  }
  ::ResumeThread(thread.get());
  s->onCancel.emplace(std::move(cancel), SetStop{s->stop.get()});
  return Child(std::move(s));
}

Result<Seen> Child::await(const Deadline& until, Sink& sink) {
  issue(s_->out, sink);
  issue(s_->err, sink);
  HANDLE waitOn[4] = {s_->stop.get(), s_->process.get()};
  Pipe* at[4] = {};
  DWORD n = 2;
  for (Pipe* p : {&s_->out, &s_->err}) {
    if (!p->pending) continue;
    at[n] = p;
    waitOn[n++] = p->event.get();
  }
  DWORD r = ::WaitForMultipleObjects(n, waitOn, FALSE, waitTimeout(until));
  if (r == WAIT_TIMEOUT) return Seen::more;
  if (r == WAIT_FAILED) return win::lastError("wait");
  DWORD i = r - WAIT_OBJECT_0;
  if (i == 0) return Seen::cancelled;
  if (i == 1) return Seen::ended;
  if (i < n) complete(*at[i], false, sink);
  return Seen::more;
}

void Child::kill() {
  ::TerminateJobObject(s_->job.get(), 1);
}

Status Child::ended() {
  ::WaitForSingleObject(s_->process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(s_->process.get(), &code)) return win::lastError("wait " + s_->program);
  if (code != 0) return Error{"exit status " + std::to_string(code)};
  return {};
}

void Child::drain(Stream from, Sink& sink) {
  drainPipe(from == Stream::out ? s_->out : s_->err, sink);
}

Result<std::optional<std::string>> startAlone(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::vector<std::string>* env,
                                              std::optional<std::chrono::milliseconds> grace) {
  auto in = nullInput();
  if (!in.ok()) return in.error();
  win::Handle out = inheritable(STD_OUTPUT_HANDLE), err = inheritable(STD_ERROR_HANDLE);
  auto pi = startChild(program, args, {in.value().get(), out.get(), err.get(), env});
  if (!pi.ok()) return pi.error();
  win::Handle child(pi.value().hProcess), thread(pi.value().hThread);
  if (!grace ||
      ::WaitForSingleObject(child.get(), static_cast<DWORD>(grace->count())) != WAIT_OBJECT_0)
    return std::optional<std::string>();
  DWORD code = 0;
  ::GetExitCodeProcess(child.get(), &code);
  return std::optional<std::string>("exit status " + std::to_string(code));
}

}  // namespace orvix::process
