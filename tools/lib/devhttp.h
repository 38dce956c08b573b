// A small HTTP/1.1 server for development and tests, never shipped: it puts a
// page handler on 127.0.0.1 for a browser, and stands in for the helper
// service on a unix socket.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http.h"

namespace orvix::devhttp {

// Listening sockets; a failure is an Error with the system's text.
// listenTcp binds 127.0.0.1 only; port 0 takes any free port.
Result<int> listenTcp(int port);
// The port a TCP socket is bound to; 0 when it cannot be read.
int boundPort(int fd);
// Removes a stale socket file first, but refuses one that a live server
// still answers on.
Result<int> listenUnix(const std::string& path);

// A request's head as it came.
struct Head {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> fields;

  // The first field of that name, in any case; none when there is none.
  std::optional<std::string> field(std::string_view name) const;
};

// Looks at a request's head before its handler does: true lets the request
// through; false refuses it, and the gate has answered it on res.
using Gate = std::function<bool(const Head& head, http::Response& res)>;

// Serves until stop is requested: a thread per connection, keep-alive, request
// bodies by Content-Length or chunked, streamed to the handler through
// http::Body. Answers are streamed as the handler writes them, the head with
// the first piece (chunked for HTTP/1.1, no body for HEAD, 204 and 304). The
// request's cancel token stops when the peer closes the connection while the
// handler runs, and when serving stops. Closes fd and joins every connection
// thread before it returns. A gate, when given, sees each request first.
void serve(int fd, const http::Handler& handler, std::stop_token stop, const Gate& gate = {});

// Serves on its own thread from construction to destruction.
class Server {
 public:
  Server(int fd, http::Handler handler, Gate gate = {})
      : handler_(std::move(handler)),
        gate_(std::move(gate)),
        thread_([fd, this](std::stop_token stop) { serve(fd, handler_, stop, gate_); }) {}

 private:
  http::Handler handler_;
  Gate gate_;
  std::jthread thread_;
};

// Lets through only what this server's own pages send: a Host that is one of
// hosts ("127.0.0.1:8080"), and an Origin, when there is one, that is
// "http://" and one of them. Any other request gets 403 and the JSON error
// reply before its handler runs, so that no other web site in the user's
// browser reaches the local API behind it, nor a page under a host name that
// was rebound to this address.
Gate ownSite(std::vector<std::string> hosts);

}  // namespace orvix::devhttp
