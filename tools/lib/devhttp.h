// A small HTTP/1.1 server for development and tests, never shipped: it puts a
// page handler on 127.0.0.1 for a browser, and stands in for the helper
// service on a unix socket.
#pragma once

#include <stop_token>
#include <string>
#include <thread>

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

// Serves until stop is requested: a thread per connection, keep-alive, request
// bodies by Content-Length or chunked, streamed to the handler through
// http::Body. Answers are streamed as the handler writes them, the head with
// the first piece (chunked for HTTP/1.1, no body for HEAD, 204 and 304). The
// request's cancel token stops when the peer closes the connection while the
// handler runs, and when serving stops. Closes fd and joins every connection
// thread before it returns.
void serve(int fd, const http::Handler& handler, std::stop_token stop);

// Serves on its own thread from construction to destruction.
class Server {
 public:
  Server(int fd, http::Handler handler)
      : handler_(std::move(handler)),
        thread_([fd, this](std::stop_token stop) { serve(fd, handler_, stop); }) {}

 private:
  http::Handler handler_;
  std::jthread thread_;
};

}  // namespace orvix::devhttp
