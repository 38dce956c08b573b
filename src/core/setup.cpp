/*
 * Runs the helper program for a wizard and serves its progress to the page as JSON. start()
 * launches run() on a task, run() hands the helper's output to line() one line at a time, and
 * line() folds it into st, which the page polls through state() and record(). mu guards st and
 * running between that task and the request handlers. Plan requests go another way: they run the
 * helper inside the request and leave st alone.
 */
#include "core/setup.h"

#include <optional>
#include <regex>
#include <utility>

#include "base/build.h"
#include "base/text.h"
#include "core/error_reply.h"
#include "core/words.h"
#include "os/process.h"

namespace orvix {
namespace {

// One line of the helper's output read as a progress line.
struct Progress {
  // Counts from one; a line without the key leaves 0, which line() matches to no step.
  int64_t step = 0;
  int64_t of = 0;
  std::string what;
  std::string state;
  std::optional<std::string> code;  // present with a text, even an empty one
  std::string classic;
  std::string guiError;
};

// None when the line is not a JSON object or null, or a known key has the
// wrong type: then it is text for the user.
std::optional<Progress> decodeLine(std::string_view text) {
  // Parsed without exceptions, since ordinary text is expected here and comes back as a discarded
  // value. The whole line must be JSON: an object with words after it is text too.
  auto v = json::Record::parse(text.data(), text.data() + text.size(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  Progress p;
  if (v.is_null()) return p;
  if (!v.is_object()) return std::nullopt;
  if (!json::integer(v, "step", p.step) || !json::integer(v, "of", p.of) ||
      !json::text(v, "what", p.what) || !json::text(v, "state", p.state) ||
      !json::text(v, "classic", p.classic) || !json::text(v, "gui_error", p.guiError))
    return std::nullopt;
  // Read by hand because its presence carries meaning: an empty text still makes line() take the
  // result fields, while null counts as absent and leaves an ordinary step line.
  if (auto it = v.find("code"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    p.code = it->get<std::string>();
  }
  return p;
}

// A request body read through limit: its first JSON value when that is an
// object; null counts as an object without keys.
std::optional<json::Record> bodyObject(http::Body& body, size_t limit) {
  auto got = http::readBody(body, limit);
  if (got.error == http::ReadError::failed) return std::nullopt;
  // The value must be complete within the limit; what lies past it is cut off before the parse.
  if (got.data.size() > limit) got.data.resize(limit);
  auto v = json::decodeFirst(got.data);
  if (!v) return std::nullopt;
  if (v->is_null()) return json::Record::object();
  if (!v->is_object()) return std::nullopt;
  return v;
}

void raw(http::Response& res, const std::string& body) {
  res.setHeader("Content-Type", "application/json");
  res.writeHeader(200);
  if (!body.empty()) res.write(body);
}

}  // namespace

json::Record record(const setupState& st) {
  json::Record r;
  r["serial"] = st.Serial;
  r["running"] = st.Running;
  // Appending turns the null into an array, so the list stays null only when there is nothing to
  // add. "said" below works the same way.
  r["steps"] = nullptr;
  for (const auto& s : st.Steps)
    r["steps"].push_back(json::Record{{"what", s.What}, {"state", s.State}});
  r["of"] = st.Of;
  r["done"] = st.Done;
  if (!st.Error.empty()) r["error"] = st.Error;
  r["code"] = st.Code;
  r["classic"] = st.Classic;
  if (!st.GUIError.empty()) r["gui_error"] = st.GUIError;
  r["said"] = nullptr;
  for (const auto& s : st.Said) r["said"].push_back(s);
  return r;
}

bool Setup::start(std::vector<std::string> args) {
  std::lock_guard lock(mu);
  // A failed run may be tried again, since its Error is not empty; a successful one closes the way
  // for good, as only start() resets st.
  if (running || (st.Done && st.Error.empty())) return false;
  running = true;
  st = setupState{};
  // The last run's task has recorded its end already and takes mu no more.
  if (task_.joinable()) task_.join();
  // The closure owns the arguments, so they outlast the caller. The token is the jthread's own:
  // destroying the Setup requests a stop, which cancels the helper, and then joins.
  task_ = std::jthread([this, args = std::move(args)](std::stop_token stop) { run(args, stop); });
  return true;
}

void Setup::run(const std::vector<std::string>& args, std::stop_token stop) {
  process::Options opt;
  opt.limit = runLimit;
  opt.cancel = std::move(stop);
  opt.line = [this](std::string_view l) { line(l); };
  // Called without mu, because line() takes it for each line and state() must be able to answer
  // while the helper works.
  auto ex = process::run(helper, args, opt);
  {
    // The three change under one lock, so that state() cannot show a run as ended without the
    // error it ended with.
    std::lock_guard lock(mu);
    running = false;
    st.Done = true;
    if (!ex.result.ok()) st.Error = helperErr(ex.err, ex.result.error());
  }
  idle_.notify_all();
}

void Setup::line(std::string_view text) {
  auto p = decodeLine(text);
  std::lock_guard lock(mu);
  if (!p) {
    auto said = trim(text);
    // The first 100 lines are kept and later ones dropped, which bounds the state however much the
    // helper prints; blank lines do not count.
    if (!said.empty() && st.Said.size() < maxSaid) st.Said.emplace_back(said);
    return;
  }
  if (p->code) {
    st.Code = std::move(*p->code);
    st.Classic = std::move(p->classic);
    st.GUIError = std::move(p->guiError);
    return;
  }
  auto n = static_cast<int64_t>(st.Steps.size());
  // With two steps known, step 3 is appended and brings a new total, step 2 changes only the state
  // of the second entry, and steps 0 or 5 are ignored. The list thus has no gaps, and the index
  // below stays in range.
  if (p->step == n + 1) {
    st.Steps.push_back({std::move(p->what), std::move(p->state)});
    st.Of = p->of;
  } else if (p->step >= 1 && p->step <= n) {
    st.Steps[static_cast<size_t>(p->step - 1)].State = std::move(p->state);
  }
}

bool Setup::busy() {
  std::lock_guard lock(mu);
  return running;
}

setupState Setup::state() {
  setupState copy;
  {
    std::lock_guard lock(mu);
    copy = st;
    copy.Running = running;
  }
  copy.Serial = build::serial();
  return copy;
}

void Setup::wait() {
  std::unique_lock lock(mu);
  // The condition is tested before sleeping, so this returns at once when no run was started or
  // the last has ended.
  idle_.wait(lock, [this] { return !running; });
}

Result<std::vector<std::string>> installArgs(std::string_view data, std::string_view capacity) {
  std::vector<std::string> args{"--install"};
  if (!data.empty()) {
    // The length is given because the text begins with a NUL: measured as a C string it would be
    // empty and forbid nothing.
    constexpr std::string_view unusable("\0\r\n\"<>|?*", 9);
    if (data.size() > 240 || data.find_first_of(unusable) != std::string_view::npos)
      return Error{"not a folder Windows can use"};
    args.push_back("--data=" + std::string(data));
  }
  if (!capacity.empty()) {
    if (!std::regex_match(capacity.begin(), capacity.end(), capacityPattern))
      return Error{"space to offer: a number in GB or TB, like 1 TB or 2 TB"};
    // Stays one argument with its space inside: "1 TB" becomes "--capacity=1 TB".
    args.push_back("--capacity=" + std::string(capacity));
  }
  return args;
}

http::Handler Setup::routes(http::Handler fallback) {
  auto plan = [this](const std::vector<std::string>& args, std::stop_token cancel) {
    process::Options opt;
    opt.limit = planLimit;
    opt.cancel = std::move(cancel);
    return process::run(helper, args, opt);
  };

  auto r = std::make_shared<http::Router>();
  r->handle("GET /api/setup", [this](http::Request&, http::Response& res) {
    json::reply(res, 200, record(state()));
  });
  r->handle("GET /api/setup/plan", [plan](http::Request& req, http::Response& res) {
    // Checked and built by the same function as the install's arguments, so a plan and an install
    // given the same fields differ only in the switches added afterwards.
    auto args = installArgs(req.queryValue("data"), req.queryValue("capacity"));
    if (!args.ok()) return plain(res, 400, "", args.error().text);
    args.value().push_back("--plan");
    auto ex = plan(args.value(), req.cancel);
    if (!ex.result.ok()) return plain(res, 400, "", helperErr(ex.err, ex.result.error()));
    if (!json::Value::accept(ex.out)) return plain(res, 502, "", "the helper gave no plan");
    raw(res, ex.out);
  });
  r->handle("GET /api/setup/remove-plan", [plan](http::Request& req, http::Response& res) {
    auto ex = plan({"--uninstall", "--plan"}, req.cancel);
    if (!ex.result.ok()) return plain(res, 502, "", helperErr(ex.err, ex.result.error()));
    raw(res, ex.out);
  });
  r->handle("POST /api/setup/remove", [this](http::Request& req, http::Response& res) {
    auto v = bodyObject(*req.body, 256);
    bool cfgs = false, data = false;
    if (!v || !json::boolean(*v, "cfgs", cfgs) || !json::boolean(*v, "data", data))
      return plain(res, 400, "", "bad request");
    std::string del;
    // Both choices give "--delete=cfgs,data", data alone "--delete=data", and neither an empty
    // list after the equals sign.
    if (cfgs) del = "cfgs";
    if (data) del += del.empty() ? "data" : ",data";
    if (!start({"--uninstall", "--delete=" + del}))
      return plain(res, 409, "", "the uninstall runs already");
    res.writeHeader(204);
  });
  r->handle("POST /api/setup/folder", [this](http::Request& req, http::Response& res) {
    std::string from;
    // A start that is no text leaves from empty: the dialog opens where it likes.
    if (auto v = bodyObject(*req.body, 1024)) (void)json::text(*v, "start", from);
    auto got = pick(from);
    if (!got.ok()) return plain(res, 500, "", got.error().text);
    json::reply(res, 200, json::Record{{"path", got.value()}});
  });
  r->handle("POST /api/setup/install", [this](http::Request& req, http::Response& res) {
    auto v = bodyObject(*req.body, 1024);
    std::string data, capacity;
    bool app = false;
    if (!v || !json::text(*v, "data", data) || !json::text(*v, "capacity", capacity) ||
        !json::boolean(*v, "app", app))
      return plain(res, 400, "", "bad request");
    auto args = installArgs(data, capacity);
    if (!args.ok()) return plain(res, 400, "", args.error().text);
    args.value().push_back("--json");
    args.value().push_back(app ? "--gui=yes" : "--gui=no");
    // The 204 below says only that the run has started; how it goes and ends is read from GET
    // /api/setup.
    if (!start(std::move(args.value()))) return plain(res, 409, "", "the setup runs already");
    res.writeHeader(204);
  });
  r->handle("POST /api/setup/dashboard", [this](http::Request&, http::Response& res) {
    if (auto err = open(std::string(build::migrationUrl)); !err.ok())
      return plain(res, 500, "", err.error().text);
    res.writeHeader(204);
  });
  // Refused while a run is in progress. The thread for quit is detached because a temporary
  // jthread would otherwise join at the end of its statement and hold this handler until quit
  // returned.
  r->handle("POST /api/setup/close", [this](http::Request&, http::Response& res) {
    if (busy()) return plain(res, 409, "", "the setup runs");
    res.writeHeader(204);
    // The page's reply goes out before the application starts to end.
    std::jthread(quit).detach();
  });
  r->handle("GET /", std::move(fallback));
  // The handler shares ownership of the router, which therefore lives as long as a copy of the
  // handler does. The routes hold a bare this, so the Setup must outlive them.
  return [r](http::Request& req, http::Response& res) { (*r)(req, res); };
}

}  // namespace orvix
