// The tray icon's look: the plain mark while the node is fine, an amber or a
// red badge when it needs the user, read from the status the tray line
// already asks for.
#pragma once

#include <optional>
#include <string_view>

#include "core/helper.h"

namespace orvix {

enum class Look { plain, warn, bad };

// The look for a status; none: the helper gave no usable status.
Look lookOf(const std::optional<TrayStatus>& status);

// The compiled-in image of a look.
std::string_view lookImage(Look look);

}  // namespace orvix
