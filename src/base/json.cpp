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

// The parser that builds the value, stopped at a depth.
class BoundedDom {
 public:
  BoundedDom(Record& v, size_t maxDepth) : dom_(v, false), maxDepth_(maxDepth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool b) { return dom_.boolean(b); }
  bool number_integer(Record::number_integer_t n) { return dom_.number_integer(n); }
  bool number_unsigned(Record::number_unsigned_t n) { return dom_.number_unsigned(n); }
  bool number_float(Record::number_float_t n, const std::string& s) {
    return dom_.number_float(n, s);
  }
  bool string(std::string& s) { return dom_.string(s); }
  bool binary(Record::binary_t& b) { return dom_.binary(b); }
  bool key(std::string& k) { return dom_.key(k); }
  bool start_object(size_t n) { return deeper() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(size_t at, const std::string& token, const Exception& e) {
    return dom_.parse_error(at, token, e);
  }

 private:
  bool deeper() { return ++depth_ <= maxDepth_; }

  nlohmann::detail::json_sax_dom_parser<Record> dom_;
  size_t maxDepth_;
  size_t depth_ = 0;
};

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

std::optional<Record> decodeFirst(std::string_view text, size_t maxDepth) {
  // Bad input is the common case for bodies and files from outside, so no
  // exception is thrown for it. The parser stops after the first value
  // (strict off) and reads the same bytes a stream read would.
  Record v;
  BoundedDom dom(v, maxDepth);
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
