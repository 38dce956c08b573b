// The child process of the Windows tests, where the Linux tests run shell
// scripts. A copy of it named NAME.exe follows NAME.steps beside it, one
// step a line:
//   out TEXT, err TEXT   write TEXT (\n \r \t \\ escapes) to standard output or error
//   fill N               write N times 'x' to standard output
//   args PATH            write each argument and a '|' to PATH ("-": standard output)
//   arg N                write argument N to standard output
//   stdin                write "null" when standard input is the null device, else "other"
//   shown                write "console=yes|no show=N": whether it has a console window,
//                        and the window showing it was asked for (-1: none asked)
//   wait PATH            wait until PATH exists, then remove it
//   sleep MS             wait MS milliseconds
//   start NAME           start NAME.exe beside this one with the same standard handles
//   run PATH             start the program at PATH on its own, as an installer
//                        starts the program it installed, and do not wait for it
//   pid PATH             write this process's id to PATH
//   close                close standard output and error
//   exit N, exitfile PATH, exitarg N  end with N, the number in PATH, or argument N
//   if N VALUE           run the next step only when argument N is VALUE
// and, through the program's own OS layer and hand-over:
//   selfargs PATH        write each of os::selfArgs() and a '|' to PATH
//   env PATH             write os::environment(), an entry a line, to PATH
//   unset NAME           os::unsetEnv(NAME)
//   replace N PATH       os::replaceFile(PATH) N times, each with a text of its
//                        own; when one fails, write its error and end with 74
//   waitold MS           waitOld with a limit of MS milliseconds
//   restart NAME [MS]    restartInto NAME.exe beside this one with this environment,
//                        watching it for MS milliseconds (default: the product's);
//                        when that fails, write its error and end with 73
// Reaching the end of the steps ends it with 0. A copy without a steps file
// beside it follows the one that ORVIX_STAND_IN_STEPS names.
#include <windows.h>
// After <windows.h>, whose types these take.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/self_replace.h"
#include "fixtures/escapes.h"
#include "os/os.h"

namespace {

using orvix::test::unescape;

std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

void put(DWORD which, const std::string& text) {
  DWORD n = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

void putFile(const std::string& path, const std::string& text) {
  if (path == "-") return put(STD_OUTPUT_HANDLE, text);
  std::ofstream(std::filesystem::path(wide(path)), std::ios::binary) << text;
}

std::string joined(const std::vector<std::string>& texts, char after) {
  std::string all;
  for (const auto& t : texts) all += t + after;
  return all;
}

std::wstring self() {
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return std::wstring(buf, n);
}

std::wstring beside(const std::string& name) {
  std::wstring me = self();
  return me.substr(0, me.find_last_of(L'\\') + 1) + wide(name) + L".exe";
}

void start(const std::string& name) {
  std::wstring program = beside(name);
  std::wstring line = L"\"" + program + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &si, &pi))
    ExitProcess(70);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

void run(const std::string& path) {
  std::wstring program = wide(path);
  std::wstring line = L"\"" + program + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi))
    ExitProcess(70);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

std::string stdinKind() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char c;
  DWORD n = 1;
  bool empty = ReadFile(in, &c, 1, &n, nullptr) && n == 0;
  return GetFileType(in) == FILE_TYPE_CHAR && empty ? "null" : "other";
}

std::string shown() {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  GetStartupInfoW(&si);
  int show = si.dwFlags & STARTF_USESHOWWINDOW ? si.wShowWindow : -1;
  return std::string("console=") + (GetConsoleWindow() ? "yes" : "no") +
         " show=" + std::to_string(show);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(narrow(wargv[i]));

  std::wstring me = self();
  std::ifstream steps(std::filesystem::path(me.substr(0, me.size() - 4) + L".steps"),
                      std::ios::binary);
  if (!steps && _wgetenv(L"ORVIX_STAND_IN_STEPS"))
    steps.open(std::filesystem::path(_wgetenv(L"ORVIX_STAND_IN_STEPS")), std::ios::binary);
  if (!steps) return 71;
  std::string line;
  bool skip = false;
  while (std::getline(steps, line)) {
    if (skip) {
      skip = false;
      continue;
    }
    if (line.empty()) continue;
    size_t blank = line.find(' ');
    std::string verb = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (verb == "out") {
      put(STD_OUTPUT_HANDLE, unescape(rest));
    } else if (verb == "err") {
      put(STD_ERROR_HANDLE, unescape(rest));
    } else if (verb == "fill") {
      put(STD_OUTPUT_HANDLE, std::string(std::stoul(rest), 'x'));
    } else if (verb == "args") {
      std::string all;
      for (size_t i = 1; i < args.size(); ++i) all += args[i] + "|";
      putFile(rest, all);
    } else if (verb == "arg") {
      size_t i = std::stoul(rest);
      put(STD_OUTPUT_HANDLE, i < args.size() ? args[i] : "");
    } else if (verb == "stdin") {
      put(STD_OUTPUT_HANDLE, stdinKind());
    } else if (verb == "shown") {
      put(STD_OUTPUT_HANDLE, shown());
    } else if (verb == "wait") {
      while (!DeleteFileW(wide(rest).c_str())) Sleep(10);
    } else if (verb == "sleep") {
      Sleep(std::stoul(rest));
    } else if (verb == "start") {
      start(rest);
    } else if (verb == "run") {
      run(rest);
    } else if (verb == "pid") {
      putFile(rest, std::to_string(GetCurrentProcessId()));
    } else if (verb == "close") {
      CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
      CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
    } else if (verb == "exit") {
      return std::stoi(rest);
    } else if (verb == "exitarg") {
      size_t i = std::stoul(rest);
      return i < args.size() ? std::stoi(args[i]) : 98;
    } else if (verb == "exitfile") {
      std::ifstream in{std::filesystem::path(wide(rest))};
      int code = 99;
      in >> code;
      return code;
    } else if (verb == "selfargs") {
      auto own = orvix::os::selfArgs();
      putFile(rest, own.ok() ? joined(own.value(), '|') : "error: " + own.error().text);
    } else if (verb == "env") {
      putFile(rest, joined(orvix::os::environment(), '\n'));
    } else if (verb == "replace") {
      size_t gap = rest.find(' ');
      int times = std::stoi(rest.substr(0, gap));
      std::string path = rest.substr(gap + 1);
      std::string writer = std::to_string(GetCurrentProcessId());
      for (int i = 0; i < times; ++i) {
        if (auto err = orvix::os::replaceFile(path, writer + " " + std::to_string(i)); !err.ok()) {
          put(STD_ERROR_HANDLE, err.error().text);
          return 74;
        }
      }
    } else if (verb == "unset") {
      orvix::os::unsetEnv(rest);
    } else if (verb == "waitold") {
      orvix::waitOld(std::chrono::milliseconds(std::stol(rest)));
    } else if (verb == "restart") {
      std::istringstream words(rest);
      std::string name;
      long grace = orvix::WatchTimes{}.grace.count();
      words >> name >> grace;
      auto err = orvix::restartInto(narrow(beside(name)), orvix::os::environment(),
                                    std::chrono::milliseconds(grace));
      put(STD_ERROR_HANDLE, err.error().text);
      return 73;
    } else if (verb == "if") {
      std::istringstream words(rest);
      size_t i = 0;
      std::string value;
      words >> i >> value;
      skip = i >= args.size() || args[i] != value;
    } else {
      return 72;
    }
  }
  return 0;
}
