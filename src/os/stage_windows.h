// The Windows side of the setup and removal starts' staging and elevation,
// seen by its tests.
#pragma once

#include <string>

#include "base/error.h"

namespace orvix::stage {

// The access list of a staging folder, as SDDL: administrators and the
// system only, nothing inherited from the folder above.
extern const char* const lockedAccess;
// What a failed "runas" start with this system error code reports; success
// when the user declined the prompt.
Status relaunchFailure(unsigned long code);
// Whether a file or folder with this security descriptor (owner and access
// list) can be changed by administrators and the system only; the error
// tells what is wrong after the path, which it only names.
Status adminOnly(const std::string& path, void* descriptor);

}  // namespace orvix::stage
