/*
 * Carries a request from path to answer without touching a socket. A Router cuts the path into
 * segments, finds a route that fits both path and method, and hands the request, now holding its
 * wildcard values, to that route's handler; when none takes it, the router answers 405 or 404
 * itself. Handlers write through Response, and RecordedResponse gathers what they write in memory.
 * fileServer makes a handler of this kind over a map of files, and unescape serves the query
 * lookup.
 */
#include "base/http.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace orvix::http {

// At the end n is 0, which tells the reader that the body is over; an empty buf gives 0 as well.
long StringBody::read(std::span<char> buf) {
  size_t n = std::min(buf.size(), data_.size() - at_);
  std::memcpy(buf.data(), data_.data() + at_, n);
  at_ += n;
  return static_cast<long>(n);
}

std::string Request::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string Request::queryValue(std::string_view key) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    size_t amp = rest.find_first_of("&;");
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    size_t eq = pair.find('=');
    auto name = unescape(pair.substr(0, eq), true);
    if (!name || *name != key) continue;
    // A bare key counts as found with an empty value and ends the search. A value that does not
    // decode is passed over instead, so a=%zz&a=1 gives 1.
    if (eq == std::string_view::npos) return {};
    auto value = unescape(pair.substr(eq + 1), true);
    if (value) return *value;
  }
  return {};
}

void RecordedResponse::setHeader(const std::string& name, const std::string& value) {
  // A name already set keeps its place and takes the new value; names match only in the same
  // letter case.
  for (auto& [k, v] : headers) {
    if (k == name) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

void RecordedResponse::writeHeader(int code) {
  // The first status stands, which lets write() call this with 200 each time without undoing an
  // earlier 404.
  if (status == 0) status = code;
}

bool RecordedResponse::write(std::string_view data) {
  writeHeader(200);
  if (failed || cancel_.stop_requested()) return false;
  // write() never lets the body outgrow cap_, so the subtraction cannot wrap. With a cap of 10 and
  // 8 bytes held, a write of 5 keeps 2 and fails the answer.
  if (data.size() > cap_ - body.size()) {
    body.append(data.substr(0, cap_ - body.size()));
    failed = true;
    return false;
  }
  body.append(data);
  return true;
}

void RecordedResponse::fail() {
  failed = true;
}

std::string RecordedResponse::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return {};
}

const char* statusPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

ReadResult readBody(Body& body, size_t limit) {
  ReadResult out;
  char buf[4096];
  for (;;) {
    long n = body.read(buf);
    if (n < 0) {
      out.error = ReadError::failed;
      return out;
    }
    if (n == 0) return out;
    // Too large is known only when bytes past the limit arrive: with a limit of 5000, a body of
    // exactly 5000 passes, while two full reads of 4096 keep 4096 and then 904 before the error.
    if (out.data.size() + n > limit) {
      out.data.append(buf, limit - out.data.size());
      out.error = ReadError::tooLarge;
      return out;
    }
    out.data.append(buf, n);
  }
}

namespace {

// Starts past the leading slash and keeps empty segments: /api/logs/ gives api, logs and an empty
// one, so it differs from /api/logs.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t at = 1;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    parts.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

bool isWildcard(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

void notAllowed(Response& res, const std::set<std::string>& allow) {
  std::string list;
  for (const auto& m : allow) list += (list.empty() ? "" : ", ") + m;
  res.setHeader("Allow", list);
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.writeHeader(405);
  res.write("Method Not Allowed\n");
}

}  // namespace

void Router::handle(std::string_view pattern, Handler handler) {
  // The blank must be there: without one, the whole pattern would become both method and path.
  size_t blank = pattern.find(' ');
  Route route;
  route.method = std::string(pattern.substr(0, blank));
  std::string_view path = pattern.substr(blank + 1);
  // A "GET /" registered first takes the GET of every path before later routes are tried, so it
  // belongs last.
  route.any = path == "/";
  if (!route.any) route.segments = splitPath(path);
  route.handler = std::move(handler);
  routes_.push_back(std::move(route));
}

bool Router::match(const Route& route, const std::string& path,
                   std::map<std::string, std::string>& params) {
  if (route.any) return true;
  auto parts = splitPath(path);
  if (parts.size() != route.segments.size()) return false;
  // Gathered apart so that params stays untouched when a later segment does not match.
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& seg = route.segments[i];
    if (isWildcard(seg)) {
      if (parts[i].empty()) return false;
      found[seg.substr(1, seg.size() - 2)] = parts[i];
    } else if (seg != parts[i]) {
      return false;
    }
  }
  params = std::move(found);
  return true;
}

void Router::operator()(Request& req, Response& res) const {
  std::set<std::string> allow;
  for (const auto& route : routes_) {
    std::map<std::string, std::string> params;
    if (!match(route, req.path, params)) continue;
    bool takes = route.method == req.method || (route.method == "GET" && req.method == "HEAD");
    if (takes) {
      req.params = std::move(params);
      route.handler(req, res);
      return;
    }
    // A path match with the wrong method does not end the search, since a later route may take the
    // request; the methods are kept for the Allow header.
    allow.insert(route.method);
    if (route.method == "GET") allow.insert("HEAD");
  }
  if (!allow.empty()) return notAllowed(res, allow);
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.writeHeader(404);
  res.write("404 page not found\n");
}

std::string contentType(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> types{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
  };
  size_t dot = path.rfind('.');
  // A slash after the last dot means that the dot belongs to a folder, as in a.b/c, and not to an
  // extension.
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    auto it = types.find(path.substr(dot));
    if (it != types.end()) return it->second;
  }
  return "application/octet-stream";
}

Handler fileServer(const Files& files) {
  // Holds files by reference, so the map must outlive the handler.
  return [&files](Request& req, Response& res) {
    // Assets are a flat folder: a name with a slash, or "..", names nothing.
    std::string name = req.path == "/" ? "index.html" : req.path.substr(1);
    auto it = files.find(name);
    if (it == files.end() || name.find('/') != std::string::npos) {
      res.setHeader("Content-Type", "text/plain; charset=utf-8");
      res.writeHeader(404);
      res.write("404 page not found\n");
      return;
    }
    res.setHeader("Content-Type", contentType(name));
    // Set for HEAD too, which learns the size without the body.
    res.setHeader("Content-Length", std::to_string(it->second.size()));
    res.writeHeader(200);
    if (req.method != "HEAD") res.write(it->second);
  };
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> unescape(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two digits must follow: a %4 at the end fails the whole text, while %41 gives A.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexDigit(text[i + 1]);
      int lo = hexDigit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && query) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string escapeQuery(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte above 127 gives digit indexes from 0 to 15 and not a negative one:
  // byte C3 becomes %C3.
  for (unsigned char c : text) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

}  // namespace orvix::http
