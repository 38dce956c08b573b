/*
 * Each conversion asks the system for the size first and then fills a string of that size; errors
 * run from lastError through sysError to message, which narrows the system's text.
 */
#include "os/text_windows.h"

namespace orvix::win {

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  // The explicit length means no ending null is counted: the two bytes of "é" give n = 1.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::string message(DWORD code) {
  wchar_t* buf = nullptr;
  // Without IGNORE_INSERTS, a text holding %1 would need arguments that no one passes.
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text(buf ? buf : L"", n);
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  // A code the system has no text for ends here, as its number.
  if (text.empty()) return "system error " + std::to_string(code);
  return narrow(text);
}

Error sysError(const std::string& what, DWORD code) {
  return Error{what + ": " + message(code), static_cast<int>(code)};
}

Error lastError(const std::string& what) {
  // The code is read before message makes system calls that could replace it.
  return sysError(what, ::GetLastError());
}

}  // namespace orvix::win
