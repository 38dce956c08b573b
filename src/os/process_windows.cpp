#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>

#include "base/cmdline.h"
#include "os/lines.h"
#include "os/process.h"
#include "os/text_windows.h"

namespace orvix::process {
namespace {

using Clock = std::chrono::steady_clock;

// The read end of an output pipe, read with overlapped calls so that one
// thread can wait on both pipes, the child and a cancel at once. The write
// end is the child's.
struct Pipe {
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

// Starts program with this process's standard output and error; the
// child's process handle.
Result<win::Handle> spawnWith(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>* env) {
  auto in = nullInput();
  if (!in.ok()) return in.error();
  win::Handle out = inheritable(STD_OUTPUT_HANDLE), err = inheritable(STD_ERROR_HANDLE);
  auto pi = startChild(program, args, {in.value().get(), out.get(), err.get(), env});
  if (!pi.ok()) return pi.error();
  ::CloseHandle(pi.value().hThread);
  return win::Handle(pi.value().hProcess);
}

}  // namespace

Exit run(const std::string& program, const std::vector<std::string>& args, const Options& opt) {
  Exit ex;
  Pipe out, err;
  if (auto e = makePipe(out); !e.ok()) {
    ex.result = e;
    return ex;
  }
  if (auto e = makePipe(err); !e.ok()) {
    ex.result = e;
    return ex;
  }
  auto in = nullInput();
  if (!in.ok()) {
    ex.result = in.error();
    return ex;
  }
  win::Handle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Everything the child starts is in its job, and the job ends whole.
  win::Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!stop || !job) {
    ex.result = win::lastError("start " + program);
    return ex;
  }

  const auto startedAt = Clock::now();
  auto started = startChild(
      program, args, {in.value().get(), out.write.get(), err.write.get(), nullptr, true, true});
  out.write.reset();
  err.write.reset();
  in.value().reset();
  if (!started.ok()) {
    ex.result = started.error();
    return ex;
  }
  win::Handle child(started.value().hProcess), thread(started.value().hThread);
  if (!::AssignProcessToJobObject(job.get(), child.get())) {
    ex.result = win::lastError("start " + program);
    ::TerminateProcess(child.get(), 1);
    ::WaitForSingleObject(child.get(), INFINITE);
    return ex;
  }
  ::ResumeThread(thread.get());
  thread.reset();

  std::stop_callback onCancel(opt.cancel, [h = stop.get()] { ::SetEvent(h); });

  Lines lines(opt.line);
  auto take = [&](bool isOut, DWORD n) {
    std::string_view got(isOut ? out.buf : err.buf, n);
    if (!isOut)
      ex.err.append(got);
    else if (opt.line)
      lines.feed(got);
    else
      ex.out.append(got);
  };
  // Keeps a read waiting on the pipe, taking whatever comes at once.
  auto issue = [&](Pipe& p, bool isOut) {
    while (p.open && !p.pending) {
      DWORD n = 0;
      if (::ReadFile(p.read.get(), p.buf, sizeof p.buf, &n, &p.ov)) {
        take(isOut, n);
      } else if (::GetLastError() == ERROR_IO_PENDING) {
        p.pending = true;
      } else {
        p.open = false;  // the pipe has ended
      }
    }
  };
  auto complete = [&](Pipe& p, bool isOut, bool wait) {
    DWORD n = 0;
    if (!::GetOverlappedResult(p.read.get(), &p.ov, &n, wait ? TRUE : FALSE)) {
      DWORD e = ::GetLastError();
      if (e == ERROR_IO_INCOMPLETE) return;
      p.pending = false;
      if (e != ERROR_OPERATION_ABORTED) p.open = false;
      return;
    }
    p.pending = false;
    take(isOut, n);
  };
  // Once the child has ended, all it wrote is in the pipe: take that, and
  // wait for no one else who holds the pipe.
  auto drain = [&](Pipe& p, bool isOut) {
    while (p.open) {
      issue(p, isOut);
      if (!p.pending) return;
      DWORD avail = 0;
      if (::WaitForSingleObject(p.event.get(), 0) != WAIT_OBJECT_0 &&
          (!::PeekNamedPipe(p.read.get(), nullptr, 0, nullptr, &avail, nullptr) || avail == 0)) {
        ::CancelIoEx(p.read.get(), &p.ov);
        complete(p, isOut, true);
        return;
      }
      complete(p, isOut, true);
    }
  };

  const auto deadline =
      opt.limit > Clock::duration::zero() ? startedAt + opt.limit : Clock::time_point::max();
  Status killedFor;
  for (;;) {
    issue(out, true);
    issue(err, false);
    DWORD timeout = INFINITE;
    if (deadline != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        killedFor = Error{"killed at the time limit"};
        break;
      }
      timeout = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
    }
    HANDLE waitOn[4];
    DWORD n = 0;
    waitOn[n++] = stop.get();
    waitOn[n++] = child.get();
    int outAt = -1, errAt = -1;
    if (out.pending) waitOn[outAt = n++] = out.event.get();
    if (err.pending) waitOn[errAt = n++] = err.event.get();
    DWORD r = ::WaitForMultipleObjects(n, waitOn, FALSE, timeout);
    if (r == WAIT_TIMEOUT) continue;
    if (r == WAIT_FAILED) {
      killedFor = win::lastError("wait");
      break;
    }
    DWORD at = r - WAIT_OBJECT_0;
    if (at == 0) {
      killedFor = Error{"killed: cancelled"};
      break;
    }
    if (at == 1) break;
    if (static_cast<int>(at) == outAt) complete(out, true, false);
    if (static_cast<int>(at) == errAt) complete(err, false, false);
  }

  if (!killedFor.ok()) {
    ::TerminateJobObject(job.get(), 1);
    ::WaitForSingleObject(child.get(), INFINITE);
  }
  drain(out, true);
  drain(err, false);
  if (opt.line) lines.finish();
  if (!killedFor.ok()) {
    ex.result = killedFor;
    return ex;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(child.get(), &code))
    ex.result = win::lastError("wait " + program);
  else if (code != 0)
    ex.result = Error{"exit status " + std::to_string(code)};
  return ex;
}

Status spawn(const std::string& program, const std::vector<std::string>& args) {
  auto child = spawnWith(program, args, nullptr);
  if (!child.ok()) return child.error();
  return {};
}

Status spawn(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  auto child = spawnWith(program, args, &env);
  if (!child.ok()) return child.error();
  return {};
}

Status spawn(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, std::chrono::milliseconds grace) {
  auto child = spawnWith(program, args, &env);
  if (!child.ok()) return child.error();
  if (::WaitForSingleObject(child.value().get(), static_cast<DWORD>(grace.count())) !=
      WAIT_OBJECT_0)
    return {};
  DWORD code = 0;
  ::GetExitCodeProcess(child.value().get(), &code);
  return Error{"start " + program + ": it ended at once (exit status " + std::to_string(code) +
               ")"};
}

}  // namespace orvix::process
