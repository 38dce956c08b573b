/*
 * Shows an error box with no owner window, holding the calling thread until it is closed.
 */
#include <windows.h>

#include "message.h"
#include "text_windows.h"

namespace orvix::shell {

void messageBox(const std::string& caption, const std::string& text) {
  ::MessageBoxW(nullptr, win::wide(text).c_str(), win::wide(caption).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace orvix::shell
