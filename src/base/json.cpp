#include "base/json.h"

namespace orvix::json {

namespace {

// '<', '>' and '&' can only stand inside texts in JSON, so escaping them in
// the whole text leaves the structure as it is.
std::string escapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string encode(const Value& v) {
  return escapeMarkup(v.dump(-1, ' ', false, Value::error_handler_t::replace));
}

std::string encode(const Record& v) {
  return escapeMarkup(v.dump(-1, ' ', false, Record::error_handler_t::replace));
}

void reply(http::Response& res, int status, const Record& v) {
  res.setHeader("Content-Type", "application/json");
  res.writeHeader(status);
  res.write(encode(v) + "\n");
}

std::optional<Record> decodeFirst(std::string_view text) {
  // Bad input is the common case for bodies and files from outside, so no
  // exception is thrown for it. The parser stops after the first value
  // (strict off) and reads the same bytes a stream read would.
  Record v;
  nlohmann::detail::json_sax_dom_parser<Record> dom(v, false);
  if (!Record::sax_parse(text.begin(), text.end(), &dom, Record::input_format_t::json, false)) {
    return std::nullopt;
  }
  return v;
}

bool text(const Record& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool integer(const Record& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

bool boolean(const Record& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace orvix::json
