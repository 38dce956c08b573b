/*
 * Shows an error in a box with no owner window and returns once it is dismissed.
 */
#include <windows.h>

#include "os/text_windows.h"
#include "shell/message.h"

namespace orvix::shell {

const bool logUnseen = true;

void messageBox(const std::string& caption, const std::string& text) {
  ::MessageBoxW(nullptr, win::wide(text).c_str(), win::wide(caption).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace orvix::shell
