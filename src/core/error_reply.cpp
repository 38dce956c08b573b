/*
 * Words failures for the page: one function builds the JSON error, the other draws its message
 * from a helper run's output.
 */
#include "core/error_reply.h"

#include "base/json.h"
#include "base/text.h"

namespace orvix {

void plain(http::Response& res, int status, std::string_view why, std::string_view message) {
  json::Record body;
  body["error"] = std::string(message);
  body["why"] = std::string(why);
  json::reply(res, status, body);
}

std::string helperErr(std::string_view errorOutput, const Error& runError) {
  std::string_view all = trim(errorOutput);
  size_t lf = all.rfind('\n');
  // Trimming the whole output first keeps trailing line feeds from leaving an empty last line:
  // "a\norvix-helper: b\n" gives "b".
  std::string last(trim(lf == std::string_view::npos ? all : all.substr(lf + 1)));
  if (last.empty()) return runError.text;
  const std::string prefix = "orvix-helper: ";
  if (last.starts_with(prefix)) return last.substr(prefix.size());
  return last;
}

}  // namespace orvix
