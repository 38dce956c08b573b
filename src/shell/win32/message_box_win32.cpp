/*
 * Reports a failed start in message boxes that have no owner window, so none need exist yet. A
 * missing WebView2 runtime becomes a Yes/No question that can open the download page.
 */
#include <windows.h>

#include "base/log.h"
#include "os/text_windows.h"
#include "shell/message_box.h"
#include "shell/win32/shell_win32.h"

namespace orvix::shell {

const bool logUnseen = true;

void messageBox(const std::string& caption, const std::string& text) {
  ::MessageBoxW(nullptr, win::wide(text).c_str(), win::wide(caption).c_str(), MB_OK | MB_ICONERROR);
}

void askForRuntime(const std::string& program,
                   const std::function<Status(const std::string& url)>& open) {
  std::string question = program +
                         " shows its windows with the Microsoft Edge WebView2 Runtime, which is "
                         "not installed on this computer.\n\nOpen Microsoft's download page for "
                         "it in your browser?";
  int answer = ::MessageBoxW(nullptr, win::wide(question).c_str(), win::wide(program).c_str(),
                             MB_YESNO | MB_ICONWARNING);
  // A box that could not be shown returns 0, which counts as No.
  if (answer != IDYES) return;
  if (auto err = open(runtimeDownload); !err.ok()) log::print(err.error().text);
}

void startFailed(const std::string& program, const Error& err) {
  // Matched by the whole text: an error with words added around it gets the plain box.
  if (err.text == runtimeNeeded) return askForRuntime(program, openWeb);
  messageBox(program, err.text);
}

}  // namespace orvix::shell
