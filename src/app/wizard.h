// The window of the setup and removal wizards.
#pragma once

#include <string>

#include "base/error.h"
#include "core/setup.h"

namespace orvix {

// Shows page of the wizard over s in a window titled title until the window
// closes or the page ends the wizard; the Wizard of the setup and removal
// starts. A second wizard while one is open ends at once, with no error.
Status wizard(Setup& s, const std::string& title, const std::string& page);

}  // namespace orvix
