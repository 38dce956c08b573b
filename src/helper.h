// The link to the helper service: forwarding page requests over its socket,
// the JSON error reply, and the direct questions of the tray and the watch.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "error.h"
#include "http.h"

namespace orvix {

class HelperClient;

struct Helper {
  std::string sock;
  std::shared_ptr<HelperClient> c;
  std::function<Status(const std::string& url)> open;
  std::string conf;
  std::atomic<std::shared_ptr<const std::string>> busy;
  std::function<void(int pixels)> fit;
  std::function<Result<std::string>(const std::string& start)> pick;

  // Forwards one page request to the helper API path and streams the answer.
  void passBody(http::Response& res, const http::Request& req, const std::string& method,
                const std::string& path, http::Body* body) const;
  // The tray's state line; none when the helper gave no usable status, or
  // when stop was requested before it did.
  std::optional<std::string> status(std::stop_token stop = {});
  // The helper's own serial from its status document; none when it gave
  // none, or when stop was requested before it did.
  std::optional<int64_t> serial(std::stop_token stop = {}) const;
  // The dashboard's local API in front of files.
  http::Handler routes(http::Handler files);
};

// What the tray reads of a status document's text: its state line and its
// "updating" text; none when the document is not usable.
struct TrayStatus {
  std::string line;
  std::string updating;
};
std::optional<TrayStatus> trayStatus(std::string_view doc);
// The helper's own serial in a status document's text; none when it gives none.
std::optional<int64_t> helperSerial(std::string_view doc);

std::unique_ptr<Helper> newHelper(std::string sock, std::function<Status(const std::string&)> open);

// The JSON error reply: {"error":message,"why":why} and a line feed.
void plain(http::Response& res, int status, std::string_view why, std::string_view message);

// The message of a failed helper run: the last non-blank line of its error
// output without "orvix-helper: ", else the run error's own text.
std::string helperErr(std::string_view errorOutput, const Error& runError);

}  // namespace orvix
