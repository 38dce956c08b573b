// The local API's transport-free request and response model, the router and
// the static file server over the compiled-in assets.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvix::http {

// A request body as a stream. read() fills up to buf.size() bytes and returns
// how many it gave; 0 is the end of the body, a negative value a failure.
class Body {
 public:
  virtual ~Body() = default;
  virtual long read(std::span<char> buf) = 0;
};

// A body held in memory, for tests and for transports that buffer.
class StringBody : public Body {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  long read(std::span<char> buf) override;

 private:
  std::string data_;
  size_t at_ = 0;
};

struct Request {
  std::string method;
  std::string path;                           // decoded, beginning with "/"
  std::string query;                          // raw, without "?"
  std::map<std::string, std::string> params;  // wildcard values, decoded
  std::unique_ptr<Body> body;                 // never null when handed to a handler
  std::stop_token cancel;                     // stops when the page abandons the request

  std::string param(const std::string& name) const;
  // The first value of a query key, decoded; empty when missing.
  std::string queryValue(std::string_view key) const;
};

// Answers are written as they are made: headers first (setHeader, then
// writeHeader with the status), then the body in pieces. write() before
// writeHeader() sends status 200. write() returns false when the page is gone.
// Every operation is called from the one thread that runs the handler.
class Response {
 public:
  virtual ~Response() = default;
  virtual void setHeader(const std::string& name, const std::string& value) = 0;
  virtual void writeHeader(int status) = 0;
  virtual bool write(std::string_view data) = 0;
  // Ends an answer whose body could not be given whole, once its status may
  // already have gone out: the page's read of the body fails (a fetch
  // rejects) instead of ending normally on a shorter body. Before the head
  // went out, the page gets no answer at all. Nothing is written after it.
  virtual void fail() = 0;
};

using Handler = std::function<void(Request&, Response&)>;

// A response held whole in memory: what a transport that hands answers over
// whole gathers, and what tests and benchmarks read back.
class RecordedResponse : public Response {
 public:
  RecordedResponse() = default;
  // Keeps at most cap bytes of the body: a write past them keeps what fits,
  // ends the answer as fail() does and returns false. Once cancel has
  // stopped, writes keep nothing and return false, as to a page gone.
  explicit RecordedResponse(size_t cap, std::stop_token cancel = {})
      : cap_(cap), cancel_(std::move(cancel)) {}

  void setHeader(const std::string& name, const std::string& value) override;
  void writeHeader(int status) override;
  bool write(std::string_view data) override;
  void fail() override;

  std::string header(const std::string& name) const;

  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool failed = false;  // the body is not whole: fail() ended it, or it outgrew the cap

 private:
  size_t cap_ = std::string::npos;
  std::stop_token cancel_;
};

// The reason phrase HTTP/1.1 writes after a status code ("Not Found"); empty
// for a code without one here.
const char* statusPhrase(int status);

enum class ReadError { none, tooLarge, failed };

// Reads the whole body through a byte limit; a body longer than limit fails
// with tooLarge and gives what was read.
struct ReadResult {
  std::string data;
  ReadError error = ReadError::none;
};
ReadResult readBody(Body& body, size_t limit);

// Method-and-path patterns ("GET /api/logs/{unit}"), matched in registration
// order. A wildcard takes one non-empty segment. GET patterns take HEAD too.
// A path that some pattern matches with another method gets 405 and Allow.
class Router {
 public:
  void handle(std::string_view pattern, Handler handler);
  void operator()(Request& req, Response& res) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    bool any = false;  // "/" alone: every path
    Handler handler;
  };
  static bool match(const Route& route, const std::string& path,
                    std::map<std::string, std::string>& params);
  std::vector<Route> routes_;
};

// A set of files by their path below the assets root, "index.html" etc.
using Files = std::map<std::string, std::string_view, std::less<>>;

// Serves GET and HEAD from files; "/" gives index.html; anything else is 404.
Handler fileServer(const Files& files);

std::string contentType(std::string_view path);

// Percent-decoding of a path or a query value ('+' is a blank in queries).
std::optional<std::string> unescape(std::string_view text, bool query);
// Query-value escaping: letters, digits and -_.~ stay, a blank becomes '+'.
std::string escapeQuery(std::string_view text);

}  // namespace orvix::http
