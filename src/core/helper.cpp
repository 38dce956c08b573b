/*
 * Stands between the local page, the tray and the helper's API. Page requests enter through the
 * router that routes builds, and passBody streams the helper's answer back, turning a failed
 * connection or a 403 into the JSON error reply. Status reads go through getStatusDocument; the
 * tray's text is then read twice, strictly to decide whether it is usable and leniently for the
 * extra members. status leaves the latest "updating" text in busy, where GET /api/app finds it
 * without asking the helper.
 */
#include "core/helper.h"

#include <algorithm>

#include "base/build.h"
#include "base/json.h"
#include "base/text.h"
#include "core/error_reply.h"
#include "core/helper_client.h"
#include "core/self_replace.h"
#include "core/settings.h"
#include "core/words.h"
#include "os/os.h"

namespace orvix {

namespace {

constexpr size_t forwardCap = 4 << 20;
constexpr size_t statusCap = 4 << 20;
constexpr size_t reportLimit = 16384;
constexpr size_t folderLimit = 1024;
constexpr size_t moveLimit = 1024;
// The status document nests a few levels; one far deeper is no status, and
// built whole it would cost memory at every tick.
constexpr size_t statusDepth = 64;

// Lets at most limit bytes through; a longer body fails the read.
class LimitedBody : public http::Body {
 public:
  LimitedBody(http::Body& inner, size_t limit) : inner_(inner), left_(limit) {}
  long read(std::span<char> buf) override {
    // Once the limit is used up, a one-byte probe tells a body that ended exactly there from a
    // longer one: with a limit of 16384, that many bytes end normally and one more gives -1.
    if (left_ == 0) {
      char probe;
      long n = inner_.read(std::span<char>(&probe, 1));
      return n == 0 ? 0 : -1;
    }
    // The buffer is shortened to what is left, so a read cannot ask for bytes past the limit.
    long n = inner_.read(buf.first(std::min(buf.size(), left_)));
    if (n > 0) left_ -= n;
    return n;
  }

 private:
  http::Body& inner_;
  size_t left_;
};

// The status document as the tray reads it; none when a member has the wrong type.
struct StatusFields {
  bool hasNode = false;
  std::string state;
  bool online = false;
  std::string updating;
};

bool objectOrNull(const json::Record& v) {
  return v.is_object() || v.is_null();
}

// A missing or null node or relay passes and leaves its fields at their defaults, while {"node":5}
// or {"node":{"state":5}} makes the whole document unusable.
std::optional<StatusFields> readStatus(const json::Record& doc) {
  if (!doc.is_object()) return std::nullopt;
  StatusFields f;
  if (!json::text(doc, "updating", f.updating)) return std::nullopt;
  if (auto node = doc.find("node"); node != doc.end()) {
    if (!objectOrNull(*node)) return std::nullopt;
    f.hasNode = node->is_object();
    if (f.hasNode && !json::text(*node, "state", f.state)) return std::nullopt;
  }
  if (auto relay = doc.find("relay"); relay != doc.end()) {
    if (!objectOrNull(*relay)) return std::nullopt;
    if (relay->is_object() && !json::boolean(*relay, "online", f.online)) return std::nullopt;
  }
  return f;
}

// The members that only the tray's look and notifications read, taken as
// far as they have the right types: a fault there never costs the line.
const json::Record* member(const json::Record& obj, const char* key) {
  // The pointer given back looks into obj and is good only as long as obj lives and is not
  // changed. Null stands for a missing member, which textOf turns into an empty text.
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string textOf(const json::Record* v) {
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Runs after readStatus has accepted the document, and fills got in place; whatever is missing or
// of the wrong type keeps its default.
void readGlance(const json::Record& doc, TrayStatus& got) {
  const json::Record* node = member(doc, "node");
  got.hasNode = node && node->is_object();
  if (got.hasNode) got.state = textOf(member(*node, "state"));
  const json::Record* relay = member(doc, "relay");
  if (relay && relay->is_object()) {
    const json::Record* online = member(*relay, "online");
    got.online = online && online->is_boolean() && online->get<bool>();
    const json::Record* stats = member(*relay, "stats");
    std::string stage = stats && stats->is_object() ? textOf(member(*stats, "state")) : "";
    // Stats without a state count as being in the account: {"online":false,"stats":{}} gives true,
    // and only a state of "pending" or absent stats give false while offline.
    got.inAccount = got.online || (stats && stats->is_object() && stage != "pending");
  }
  const json::Record* problems = member(doc, "problems");
  if (problems && problems->is_array()) {
    for (const auto& p : *problems) {
      std::string code = textOf(member(p, "code"));
      // The code identifies a problem, so an entry without one is skipped; a missing detail is
      // kept as an empty text.
      if (!code.empty()) got.problems.push_back({code, textOf(member(p, "detail"))});
    }
  }
  const json::Record* move = member(doc, "move");
  if (move && move->is_object()) {
    MoveState m{textOf(member(*move, "phase")),
                textOf(member(*move, "to")),
                textOf(member(*move, "error")),
                {}};
    const json::Record* left = member(*move, "left");
    if (left && left->is_array()) {
      for (const auto& entry : *left)
        if (entry.is_string()) m.left.push_back(entry.get<std::string>());
    }
    got.move = std::move(m);
  }
}

}  // namespace

// The client is made from sock before the string is moved into the struct; the other order would
// hand it a moved-from path. conf, fit, pick and sampled are left for the caller to set.
std::unique_ptr<Helper> newHelper(std::string sock,
                                  std::function<Status(const std::string&)> open) {
  auto h = std::make_unique<Helper>();
  h->c = std::make_shared<HelperClient>(sock);
  h->sock = std::move(sock);
  h->open = std::move(open);
  return h;
}

void Helper::passBody(http::Response& res, const http::Request& req, const std::string& method,
                      const std::string& path, http::Body* body) const {
  bool started = false;
  // The header and status wait for the first piece of data, because until then the reply can still
  // become an error. For a 403 nothing is passed on, so started stays false.
  auto forward = [&](int code, std::string_view data) {
    if (code == 403) return true;  // the helper's refusal is worded by us, below
    if (!started) {
      res.setHeader("Content-Type", "application/json");
      res.writeHeader(code);
      started = true;
    }
    return res.write(data);
  };
  auto out = c->send(method, path, body, req.cancel, forward, forwardCap);
  if (!out.answered) {
    // Only a fault of neither known kind carries its own words; for the other two the message is
    // empty and why alone tells the page what happened.
    switch (os::dialFault(out.sysError)) {
      case os::DialFault::denied:
        return plain(res, 502, "not_allowed", "");
      case os::DialFault::absent:
        return plain(res, 502, "no_helper", "");
      case os::DialFault::other:
        return plain(res, 502, "no_helper", out.error);
    }
  }
  if (out.status == 403) return plain(res, 403, "not_allowed", "");
  // No data came through forward, so the helper's status has not gone out yet and is written here.
  if (!started) {
    res.setHeader("Content-Type", "application/json");
    res.writeHeader(out.status);
  }
  // The status has gone out, so a break in the body cannot become an error
  // reply; the page must still not take what it got for the whole answer.
  if (out.cut) res.fail();
}

namespace {

// Turns each outcome of the request into a text, a reason or both. Data is collected whatever the
// status, but only a 200 answer's text is given back.
StatusRead getStatusDocument(const HelperClient& c, std::stop_token stop = {}) {
  std::string text;
  auto collect = [&](int, std::string_view data) {
    text.append(data);
    return true;
  };
  auto out = c.send("GET", "/v1/status", nullptr, stop, collect, statusCap);
  if (!out.answered)
    return {std::nullopt,
            os::dialFault(out.sysError) == os::DialFault::denied ? "not_allowed" : "no_helper"};
  if (out.status == 403) return {std::nullopt, "not_allowed"};
  if (out.status != 200) return {std::nullopt, "not_ready"};
  // The tray reads what came of a cut answer as it always has; the history
  // counts it as the failed read it is.
  if (out.cut) return {std::move(text), "cut"};
  return {std::move(text), ""};
}

// Every reader of the helper's status document takes it from here.
std::optional<json::Record> statusDocument(std::string_view text) {
  return json::decodeFirst(text, statusDepth);
}

}  // namespace

// The strict reading alone decides between a result and none. The line is then chosen in order: no
// node, an update under way, the node's state. With "updating" at "1.2" and a node present it is
// "updating 1.2", whatever the state or relay says.
std::optional<TrayStatus> trayStatus(std::string_view text) {
  auto doc = statusDocument(text);
  if (!doc) return std::nullopt;
  auto f = readStatus(*doc);
  if (!f) return std::nullopt;
  TrayStatus got;
  got.line = "not set up";
  got.updating = f->updating;
  readGlance(*doc, got);
  // This comes after readGlance, so problems and a move still reach the tray when there is no
  // node.
  if (!f->hasNode) return got;
  if (!f->updating.empty()) {
    got.line = "updating " + f->updating;
    return got;
  }
  auto word = stateWords.find(f->state);
  // A state that stateWords does not hold is shown as it came, so an unknown "x" with the relay
  // online reads "x, online".
  got.line = word == stateWords.end() ? f->state : word->second;
  if (f->online) got.line += ", online";
  return got;
}

// Zero and none differ: a usable document with no helper member, or a helper without a serial,
// gives 0, while unreadable text or a serial of the wrong type gives none.
std::optional<int64_t> helperSerial(std::string_view text) {
  auto doc = statusDocument(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  int64_t n = 0;
  auto helper = doc->find("helper");
  if (helper == doc->end() || helper->is_null()) return 0;
  if (!helper->is_object() || !json::integer(*helper, "serial", n)) return std::nullopt;
  return n;
}

std::optional<TrayStatus> Helper::status(std::stop_token stop) {
  auto read = getStatusDocument(*c, stop);
  // A read broken off by the stop token says nothing about the helper, so it is not reported. The
  // report comes before parsing, so sampled also sees texts that turn out unusable.
  if (sampled && !stop.stop_requested()) sampled(read);
  auto got = read.doc ? trayStatus(*read.doc) : std::nullopt;
  // An unusable read leaves the earlier text in place. A fresh string is swapped in atomically, so
  // a request reading busy meanwhile keeps the one it loaded.
  if (got) busy.store(std::make_shared<const std::string>(got->updating));
  return got;
}

// Unlike status, this neither reports to sampled nor touches busy.
std::optional<int64_t> Helper::serial(std::stop_token stop) const {
  auto read = getStatusDocument(*c, stop);
  return read.doc ? helperSerial(*read.doc) : std::nullopt;
}

// The handlers hold this as a bare pointer, so the Helper must outlive the handler returned here;
// the router itself is kept alive by that handler. pick and open are looked up at each request.
http::Handler Helper::routes(http::Handler files) {
  auto r = std::make_shared<http::Router>();
  auto forward = [this](std::string method, std::string path) {
    return [this, method, path](http::Request& req, http::Response& res) {
      passBody(res, req, method, path, nullptr);
    };
  };
  r->handle("GET /api/status", forward("GET", "/v1/status"));
  r->handle("GET /api/logs/{unit}", [this](http::Request& req, http::Response& res) {
    std::string unit = req.param("unit");
    // Only these two names pass, so unit can go into the query below without escaping.
    if (unit != "node" && unit != "helper") return plain(res, 404, "", "node or helper");
    passBody(res, req, "GET", "/v1/logs?unit=" + unit + "&lines=200", nullptr);
  });
  r->handle("POST /api/code", forward("POST", "/v1/code"));
  r->handle("POST /api/check", forward("POST", "/v1/check"));
  r->handle("POST /api/node/{verb}", [this](http::Request& req, http::Response& res) {
    std::string verb = req.param("verb");
    // The verb becomes part of the helper's path, so only members of the fixed table get that far.
    if (!verbs.contains(verb)) return plain(res, 404, "", "restart, stop or start");
    passBody(res, req, "POST", "/v1/node/" + verb, nullptr);
  });
  r->handle("POST /api/folder", [this](http::Request& req, http::Response& res) {
    std::string start;
    auto read = http::readBody(*req.body, folderLimit);
    // The start folder is only a hint: a failed read, bad JSON or a start that is not a text
    // leaves it empty, and the dialog still opens.
    if (read.error != http::ReadError::failed) {
      auto v = json::decodeFirst(read.data);
      std::string given;
      if (v && v->is_object() && json::text(*v, "start", given)) start = given;
    }
    if (!pick) return plain(res, 501, "", "no folder dialog here");
    auto chosen = pick(start);
    if (!chosen.ok()) return plain(res, 500, "", chosen.error().text);
    json::reply(res, 200, json::Record{{"path", chosen.value()}});
  });
  r->handle("POST /api/move", [this](http::Request& req, http::Response& res) {
    std::string to = req.queryValue("to");
    // The length 3 is needed because the literal begins with a NUL; without it the set would be
    // empty and no character would be refused. The size is checked before escaping, which can make
    // the text longer.
    if (to.empty() || to.size() > moveLimit ||
        to.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) {
      return plain(res, 400, "", "not a folder");
    }
    passBody(res, req, "POST", "/v1/move?to=" + http::escapeQuery(to), nullptr);
  });
  r->handle("DELETE /api/move", forward("DELETE", "/v1/move"));
  r->handle("POST /api/report", [this](http::Request& req, http::Response& res) {
    LimitedBody body(*req.body, reportLimit);
    passBody(res, req, "POST", "/v1/report", &body);
  });
  r->handle("POST /api/dashboard", [this](http::Request&, http::Response& res) {
    if (auto err = open(std::string(build::migrationUrl)); !err.ok())
      return plain(res, 500, "", err.error().text);
    res.writeHeader(204);
  });
  settingsRoutes(*r, conf, fit);
  r->handle("GET /api/app", [this](http::Request&, http::Response& res) {
    // busy holds null until the first usable status read, which the page sees as an empty
    // "updating".
    auto held = busy.load();
    json::Record app;
    app["serial"] = build::serial();
    app["update"] = replaced();
    app["updating"] = held ? *held : std::string();
    json::reply(res, 200, app);
  });
  r->handle("GET /", std::move(files));
  return [r](http::Request& req, http::Response& res) { (*r)(req, res); };
}

}  // namespace orvix
