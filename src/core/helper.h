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
#include <vector>

#include "base/error.h"
#include "base/http.h"

namespace orvix {

class HelperClient;

struct Problem {
  std::string code;
  std::string detail;
};

struct MoveState {
  std::string phase;
  std::string to;
  std::string error;
  std::vector<std::string> left;
};

// What the tray reads of a status document's text: its state line and its
// "updating" text, and what the icon's look and the notifications follow;
// none when the document is not usable. Only the line's members decide
// that: the others, read for the look and the notifications, are left
// empty when they have the wrong type.
struct TrayStatus {
  std::string line;
  std::string updating;
  bool hasNode = false;
  std::string state;  // the node's, such as "active"
  bool online = false;
  bool inAccount = false;  // online, or known to the network past "pending"
  std::vector<Problem> problems;
  std::optional<MoveState> move;
};

// One read of the helper's status document: its text as far as it came, and
// why it is not whole ("no_helper", "not_allowed", "not_ready" or "cut"),
// empty when it is.
struct StatusRead {
  std::optional<std::string> doc;
  std::string why;
};

struct Helper {
  std::string sock;
  std::shared_ptr<HelperClient> c;
  std::function<Status(const std::string& url)> open;
  std::string conf;
  std::atomic<std::shared_ptr<const std::string>> busy;
  std::function<void(int pixels)> fit;
  std::function<Result<std::string>(const std::string& start)> pick;
  // Told of every read that status() makes, whole or failed.
  std::function<void(const StatusRead&)> sampled;

  // Forwards one page request to the helper API path and streams the answer.
  void passBody(http::Response& res, const http::Request& req, const std::string& method,
                const std::string& path, http::Body* body) const;
  // What the tray shows of the helper's status (its line, look and
  // notifications); none when the helper gave no usable status, or when
  // stop was requested before it did.
  std::optional<TrayStatus> status(std::stop_token stop = {});
  // The helper's own serial from its status document; none when it gave
  // none, or when stop was requested before it did.
  std::optional<int64_t> serial(std::stop_token stop = {}) const;
  // The dashboard's local API in front of files.
  http::Handler routes(http::Handler files);
};

// The tray's reading of a status document's text.
std::optional<TrayStatus> trayStatus(std::string_view doc);
// The helper's own serial in a status document's text; none when it gives none.
std::optional<int64_t> helperSerial(std::string_view doc);

std::unique_ptr<Helper> newHelper(std::string sock, std::function<Status(const std::string&)> open);

}  // namespace orvix
