// A word to the user when no window of the program is open: the setup and
// removal starts report through it what stopped them. message_box_gtk.cpp and
// message_box_win32.cpp implement it; the build picks one.
#pragma once

#include <string>

#include "base/error.h"

namespace orvix::shell {

// A modal message box with an error icon and an OK button, owned by no
// window (on Windows MessageBoxW with the flags 0x10); returns when the user
// has closed it. On Linux without a display the text goes to standard error.
// Texts are UTF-8. Not while an App runs; any thread otherwise.
void messageBox(const std::string& caption, const std::string& text);

// Tells the user what stopped the program at its start (err, from
// App::start or a wizard), in a message box captioned program. Where the
// web view's runtime is missing (Windows), the box asks instead whether to
// open the runtime's download page, and Yes opens it in the default browser.
// As messageBox: not while an App runs.
void startFailed(const std::string& program, const Error& err);

// Whether no one sees the program's log at its start, so that a failure
// there takes a message box to be seen at all: on Windows a window program
// has no console; on Linux the desktop keeps the log of what it starts.
extern const bool logUnseen;

}  // namespace orvix::shell
