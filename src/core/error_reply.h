// The local APIs' error answer, and the words of a failed helper run that
// go into it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"

namespace orvix {

// Writes the JSON error reply, the one error answer of every local API
// route: {"error":message,"why":why} and a line feed.
void plain(http::Response& res, int status, std::string_view why, std::string_view message);

// The message of a failed helper run: the last non-blank line of its error
// output without "orvix-helper: ", else the run error's own text.
std::string helperErr(std::string_view errorOutput, const Error& runError);

}  // namespace orvix
