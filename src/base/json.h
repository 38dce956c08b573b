// JSON as the program writes and reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"

namespace orvix::json {

using Value = nlohmann::json;           // keyed tables: members in alphabetical order
using Record = nlohmann::ordered_json;  // records: members in declaration order

// Compact text, '<' '>' '&' inside texts escaped as \u003c \u003e \u0026,
// invalid UTF-8 replaced; no line feed.
std::string encode(const Value& v);
std::string encode(const Record& v);

// Writes a JSON reply: Content-Type "application/json", the status, the
// encoded value and a line feed.
void reply(http::Response& res, int status, const Record& v);

// The first JSON value of text; what follows it is not read. None when the
// text does not begin with a whole JSON value, or when arrays and objects in
// it nest deeper than maxDepth: the reading stops there, before the rest
// takes memory.
std::optional<Record> decodeFirst(std::string_view text, size_t maxDepth = SIZE_MAX);

// Typed members of a decoded object. Each gives false when the member is
// present with the wrong type (a fraction or a text where an integer is
// expected); a missing member or null leaves out unchanged and gives true.
[[nodiscard]] bool text(const Record& obj, const char* key, std::string& out);
[[nodiscard]] bool integer(const Record& obj, const char* key, int64_t& out);
[[nodiscard]] bool boolean(const Record& obj, const char* key, bool& out);

}  // namespace orvix::json
