// The web pages, style sheet and images compiled into the program.
#pragma once

#include "base/http.h"

namespace orvix {

// Every file of the assets folder by its name, such as "index.html".
const http::Files& assets();

}  // namespace orvix
