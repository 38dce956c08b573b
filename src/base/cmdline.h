// Command lines as Windows reads them back.
#pragma once

#include <string>
#include <string_view>

namespace orvix {

// One argument quoted so that the Windows command-line rules read it back
// unchanged: bare when it holds no blank, tab or double quote.
std::string quoteArg(std::string_view arg);

}  // namespace orvix
