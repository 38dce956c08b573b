// The HTTP client over the helper service's socket: libcurl easy handles in a
// pool, each keeping its own one connection for the next request; a handle
// whose connection has died (the helper stopped or was restarted) is closed
// before it could be used.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "os/os.h"

namespace orvix {

class HelperClient {
 public:
  explicit HelperClient(std::string sock);
  ~HelperClient();
  HelperClient(const HelperClient&) = delete;
  HelperClient& operator=(const HelperClient&) = delete;

  // What one exchange came to. answered: the helper's status line and headers
  // arrived; otherwise error says why (sysError: the dial's errno, or 0).
  // cut: an answered exchange whose body did not end whole, because the
  // helper broke off, time ran out, the cap was reached or onData stopped it.
  struct Outcome {
    bool answered = false;
    bool cut = false;
    int status = 0;
    std::string error;
    int sysError = 0;
  };

  // Sends method and path to host "helper" with body (may be null). onData
  // gets the answer's status and each piece of its body as it arrives and
  // returns false to stop reading; the body is cut at cap bytes.
  Outcome send(const std::string& method, const std::string& path, http::Body* body,
               std::stop_token cancel,
               const std::function<bool(int status, std::string_view data)>& onData,
               size_t cap) const;

  // Whole request, covering connect, send and the whole answer.
  std::chrono::milliseconds timeout{std::chrono::seconds(90)};

 private:
  // An idle handle and the connection it keeps.
  struct Idle {
    void* handle;
    os::Socket conn;
  };
  void* take() const;
  void give(void* handle) const;

  std::string sock_;
  mutable std::mutex mu_;
  mutable std::vector<Idle> idle_;
};

}  // namespace orvix
