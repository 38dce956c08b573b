// orvix-helper-sim: a stand-in for the helper program, for development, demos
// and tests; never part of the product. The usage text right below is its
// documentation: every command, option, state and environment variable.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/http.h"
#include "base/json.h"
#include "core/words.h"
#include "devhttp.h"

namespace {

// Goes to stdout with status 0 for --help or -h, and to stderr with status 2 when no argument is
// given. A change to a state, timing or variable in the code below needs the same change in this
// text.
constexpr const char* usage = R"(usage:
  orvix-helper-sim serve SOCKET [--state NAME] [--speed N] [--join SECONDS]
  orvix-helper-sim --install [--data=F] [--capacity=C] --plan
  orvix-helper-sim --install [--data=F] [--capacity=C] [--json] --gui=yes|no
  orvix-helper-sim --uninstall --plan
  orvix-helper-sim --uninstall --delete=L        L: "", cfgs, data or cfgs,data

serve: the helper service on the unix socket SOCKET (a stale socket file is
replaced). Prints "serving on SOCKET" once it accepts connections, and serves
until SIGINT or SIGTERM, then removes the socket. Routes:
  GET /v1/status, GET /v1/logs?unit=node|helper&lines=N, POST /v1/code,
  POST /v1/check, POST /v1/node/restart|stop|start, POST /v1/move?to=F,
  DELETE /v1/move, POST /v1/report (the body is kept for /sim/reports and
  printed on stderr)
and, for tests and demos only:
  GET /sim/state              {"state","speed","states"}
  POST /sim/state             body {"state":NAME} and/or {"speed":N}: switches
                              the whole simulated machine to that state
  GET /sim/reports            {"reports":[texts in arrival order]}
  --state NAME   the state to start in (default online)
  --speed N      runs timed things N times faster (default 1): moves, updates,
                 reconnects, joining, and the growth of the figures
  --join S       a waiting node joins an account S seconds after its first
                 code request (default: never)

States:
  online       a node in an account, online, stats "active" (the default)
  vetting      as online, stats "vetting", little stored
  none         no node set up (node null)
  waiting      a node not yet in an account: relay not online, stats null;
               POST /v1/code gives a code with in_account false
  pending      as waiting, stats present with state "pending"
  classic      as waiting, with a V2 node taken over (classic non-empty)
  starting     503 on /v1/status, the rest answers
  denied       403 on every /v1 route: a user who may not ask
  updating     updating "node", for as long as the state holds
  stopped      node inactive and not started at boot, problems say so
  failed       node failed, a newer serial that did not start
  problems     as online, with problems of known and unknown codes
  moving       as online, a data move in its first phase
  move-failed  as online, the last move failed
  moved        as online, the last move done, with what it left behind

Commands change the state as a node would: stop, start and restart the node
(it is online again after 5 s), check (an update of the node runs 10 s once,
then it is current), a move runs copy 40 s, check 20 s, switch 5 s, clean 5 s,
all divided by --speed. Cancelling is possible in copy and check. A move is
refused (400) without a full path (/... or X:\...), to the data folder
itself, (409) while a node is missing or a move runs, and (409, "not enough
free space") to a folder whose name holds "full". A move to a folder whose
name holds "fail" fails at the end of its check.

As the helper program it prints one plan object for --plan; for an install
one progress line per step as it starts ("run") and as it ends, then the
result line {"code","classic","gui_error"} (without --json: "[n/m] what:
state" and "code: C"); for an uninstall text lines. Folders: a full path; one whose name holds "denied" is refused as not writable; one whose
name holds "small" has 1.5 TB free, others ORVIX_SIM_FREE. The capacity must
match the setup's pattern, be at least 900 GB and at most the free space.
Environment:
  ORVIX_SIM_MACHINE  fresh (no node), node (a node installed, in an account)
                     or classic (a V2 node found). Default: fresh for
                     --install, node for --uninstall.
  ORVIX_SIM_OUTCOME  how an install or uninstall ends: code (a code for the
                     account), classic (a code and the V2 node's name), none
                     (no code needed), gui_error (the desktop app failed),
                     failed (the run fails, exit status 1). Default: by
                     machine, fresh code, node none, classic classic.
                     An uninstall knows only failed; anything else ends well.
  ORVIX_SIM_PACE_MS  pause per step in milliseconds (default 800)
  ORVIX_SIM_FREE     free bytes of the data folder's drive (default 3.2 TB)
Failures print "orvix-helper: MESSAGE" on stderr and exit 1 (2 for a wrong
command line).
)";

using Clock = std::chrono::steady_clock;
namespace http = orvix::http;
using orvix::json::Record;

constexpr const char* dataFolder = "/var/lib/orvix/data";
constexpr const char* cfgsFolder = "/etc/orvix";
constexpr const char* classicId = "1nQk8W3sJ7fK2pXv9dR4ZbT6";
// Decimal units, not powers of 1024. The constant is 64 bits wide, so the products built from it,
// such as 3200 * GB, do not overflow an int.
constexpr int64_t GB = 1000 * 1000 * 1000;
constexpr int64_t TB = 1000 * GB;
// Stands for a timer that is not running or a phase that does not end. Infinity minus any elapsed
// time is still infinity, so an idle countdown never reaches 0 and needs no separate flag.
constexpr double never = std::numeric_limits<double>::infinity();

// Looks for the word anywhere in the text, ignoring case. For a path that means the parent folders
// count as well: "/mnt/Full/orvix" holds "full".
bool holds(std::string_view text, std::string_view word) {
  auto it = std::search(text.begin(), text.end(), word.begin(), word.end(),
                        [](char a, char b) { return std::tolower(a) == std::tolower(b); });
  return it != text.end();
}

// Accepts a leading slash, or a drive letter, a colon and a slash of either kind. "C:\" passes
// with its three characters; "C:" and "C:data" do not, nor does an empty text.
bool fullPath(std::string_view folder) {
  if (!folder.empty() && folder.front() == '/') return true;
  return folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
         folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
}

// Wall-clock time, for moments that are shown to a client. Elapsed time is measured with the
// steady Clock instead, which does not jump when the system time is set.
double unixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string newCode() {
  static const std::string letters = "ACDEFGHJKLMNPQRTUVWXY34679";
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<size_t> any(0, letters.size() - 1);
  std::string code;
  for (int i = 0; i < 16; ++i) {
    // A dash goes before the 5th, 9th and 13th letter, which gives four groups of four and a text
    // of 19 characters.
    if (i > 0 && i % 4 == 0) code += '-';
    code += letters[any(pick)];
  }
  return code;
}

// ---- The helper service

struct Problem {
  std::string code, detail;
};

// A data move runs through the phases copy, check, switch and clean and ends as done. It ends as
// failed when it is cancelled, or at the end of the check when fails is set. The phase text
// decides everything else: its length, whether the move is under way and whether it can be
// cancelled.
struct Move {
  Move(std::string source, std::string target, int64_t bytes)
      : from(std::move(source)), to(std::move(target)), total(bytes) {}

  std::string phase = "copy";
  std::string from, to;
  // Fixed when the move starts, so the reported progress is measured against a constant although
  // the stored figure keeps growing.
  int64_t total;
  double into = 0;  // seconds spent in the phase so far
  std::string error;
  // Files that remain in the old folder; filled when the phase becomes done.
  std::vector<std::string> left;
  bool fails = false;  // stops at the end of the check
};

constexpr const char* differs =
    "the copy differs from the original in 3 pieces; the old folder stays in use";
const std::vector<std::string> leftBehind{"orvix.log", "config.yaml.bak"};

// Everything the service tells about the machine.
struct Machine {
  std::string state;
  int gate = 0;  // 403: every request refused; 503: the status not ready
  bool setUp = true;
  std::string nodeState = "active";
  bool enabled = true;
  // A check starts an update as long as latest is above serial. The update then sets serial to
  // latest, 117 to 118 here, so later checks find the node current. A failed of 0 means that no
  // serial failed to start.
  int64_t serial = 117, failed = 0, latest = 118;
  int64_t capacity = 2 * TB, total = 4 * TB;
  std::string data = dataFolder;
  bool online = true;
  // Unix seconds at which the node last came online. The status reports 0 in its place while the
  // node is offline.
  double since = 0;
  std::string stage = "active";  // the relay's stats; empty: none yet
  int64_t stored = 412'600'000'000;
  std::string updating;
  // Countdowns in simulated seconds, reduced by Sim::advance. At 0 or below the event happens and
  // the countdown goes back to never.
  double updateLeft = never, connectLeft = never, joinLeft = never;
  // Stays set after the move has ended, so that the status can still tell how it went; the next
  // move replaces it.
  std::optional<Move> move;
  std::vector<Problem> problems;
  std::string classic;
};

// The names preset accepts and /sim/state lists. A new state needs an entry here as well as a
// branch in preset: without the entry it is refused, and without the branch it behaves like
// online.
const std::vector<std::string> stateNames{"online",  "vetting",  "none",   "waiting",     "pending",
                                          "classic", "starting", "denied", "updating",    "stopped",
                                          "failed",  "problems", "moving", "move-failed", "moved"};

// Makes the node one without an account. An empty stage turns the relay's stats into null and the
// used space into 0.
void waitingFor(Machine& m) {
  m.online = false;
  m.since = 0;
  m.stage.clear();
  m.stored = 0;
}

// Starts from a fresh default Machine and changes what the named state differs in, so nothing of
// an earlier state lingers. An unknown name gives nullopt; online needs no branch, being the
// default.
std::optional<Machine> preset(const std::string& name) {
  if (std::find(stateNames.begin(), stateNames.end(), name) == stateNames.end())
    return std::nullopt;
  Machine m;
  m.state = name;
  m.since = unixNow() - 36 * 3600;
  if (name == "vetting") {
    m.stage = "vetting";
    m.stored = 3'200'000'000;
    m.since = unixNow() - 5 * 3600;
  } else if (name == "none") {
    m.setUp = false;
  } else if (name == "waiting") {
    waitingFor(m);
  } else if (name == "pending") {
    waitingFor(m);
    // Has to come after waitingFor, which clears the stage.
    m.stage = "pending";
  } else if (name == "classic") {
    waitingFor(m);
    m.classic = classicId;
  } else if (name == "starting") {
    m.gate = 503;
  } else if (name == "denied") {
    m.gate = 403;
  } else if (name == "updating") {
    // Leaves updateLeft at never, so this update does not finish by itself.
    m.updating = "node";
  } else if (name == "stopped") {
    m.nodeState = "inactive";
    m.enabled = false;
    m.online = false;
    m.problems = {{"node_stopped", ""}, {"node_disabled", "it does not start after a reboot"}};
  } else if (name == "failed") {
    m.nodeState = "failed";
    // The newer serial did not start, so serial keeps its default 117, the one that runs again.
    m.failed = 118;
    m.online = false;
    m.problems = {{"node_failed", "exit status 1"},
                  {"update_failed", "node 118 did not start, 117 runs again"}};
  } else if (name == "problems") {
    m.problems = {{"disk_full", "12.4 GB left on /var/lib/orvix/data"},
                  {"clock_off", "the clock is 42 s ahead"},
                  {"inodes_low", ""},
                  {"fan_noise", "a code this page does not know"}};
  } else if (name == "moving") {
    m.move.emplace(dataFolder, "/mnt/big/orvix", m.stored);
  } else if (name == "move-failed") {
    m.move.emplace(dataFolder, "/mnt/usb/orvix", m.stored);
    m.move->phase = "failed";
    m.move->error = differs;
  } else if (name == "moved") {
    // The same end result as a move that ran through advanceMove: the data folder is the target,
    // while the move still names the old folder as its source.
    m.data = "/mnt/big/orvix";
    m.move.emplace(dataFolder, m.data, m.stored);
    m.move->phase = "done";
    m.move->left = leftBehind;
  }
  return m;
}

// Lengths in simulated seconds, 70 for a whole move. The phases done and failed get never, which
// is how underWay recognises a move that has ended; a new phase that takes time therefore needs a
// length here.
double phaseLength(const std::string& phase) {
  if (phase == "copy") return 40;
  if (phase == "check") return 20;
  if (phase == "switch" || phase == "clean") return 5;
  return never;
}

bool underWay(const std::optional<Move>& move) {
  return move && phaseLength(move->phase) != never;
}

// Allows cancelling while the old folder is still the data folder: it changes at the end of the
// switch phase.
bool cancellable(const std::optional<Move>& move) {
  return move && (move->phase == "copy" || move->phase == "check");
}

// Holds the simulated machine and answers the routes. No thread moves the time along: each request
// first calls advance, which catches up with the time passed since the request before. The handler
// takes mu_ around that and the route, so the private methods expect the lock to be held and must
// not take it again.
class Sim {
 public:
  Sim(Machine m, double speed, double join)
      : m_(std::move(m)), speed_(speed), join_(join), last_(Clock::now()) {}

  http::Handler handler();

 private:
  using Request = orvix::http::Request;
  using Response = orvix::http::Response;

  void advance();
  void advanceMove(double dt);
  void event(const std::string& text);
  // A stopped or restarting node is offline but keeps its stage, so it still counts as in an
  // account. An empty stage or "pending" does not.
  bool inAccount() const { return m_.online || (!m_.stage.empty() && m_.stage != "pending"); }
  int64_t used() const;

  Record status() const;
  Record stats() const;
  std::vector<std::string> logLines(const std::string& unit, size_t count) const;

  void getStatus(Request& req, Response& res);
  void getLogs(Request& req, Response& res);
  void postCode(Request& req, Response& res);
  void postCheck(Request& req, Response& res);
  void postNode(Request& req, Response& res);
  void postMove(Request& req, Response& res);
  void deleteMove(Request& req, Response& res);
  void postReport(Request& req, Response& res);
  void getState(Request& req, Response& res);
  void postState(Request& req, Response& res);
  void getReports(Request& req, Response& res);

  std::mutex mu_;
  Machine m_;
  // How many simulated seconds pass per real second, and the seconds from the first code request
  // to joining; join_ is never when no --join was given.
  double speed_, join_;
  Clock::time_point last_;
  // Keeps counting when /sim/state switches the machine, as events_ and reports_ also keep their
  // contents; m_ alone is replaced.
  double t_ = 0;                                       // simulated seconds since the start
  std::deque<std::pair<double, std::string>> events_;  // unix seconds, text
  std::vector<std::string> reports_;
};

// Gives errors one form, {"error": message}. The routes write "return refuse(...)" to reply and
// leave in one statement.
void refuse(orvix::http::Response& res, int status, const std::string& message) {
  orvix::json::reply(res, status, Record{{"error", message}});
}

void noContent(orvix::http::Response& res) {
  res.writeHeader(204);
}

// Turns the real time since the last call into simulated time and fires what has come due. The
// elapsed time is scaled with the speed in force until now; a route that changes speed_ runs after
// this, so the new speed counts from that moment on.
void Sim::advance() {
  auto now = Clock::now();
  double dt = std::chrono::duration<double>(now - last_).count() * speed_;
  last_ = now;
  t_ += dt;
  // The update comes before the reconnect because it starts that countdown. After a long gap one
  // call does both: with 10 s left and a dt of 60 the update ends, connectLeft becomes 5, and the
  // next check brings the node back online.
  if ((m_.updateLeft -= dt) <= 0) {
    m_.updateLeft = never;
    m_.updating.clear();
    m_.serial = m_.latest;
    m_.online = false;
    m_.connectLeft = 5;
    event("node updated to " + std::to_string(m_.serial));
  }
  if ((m_.connectLeft -= dt) <= 0) {
    m_.connectLeft = never;
    // A reconnect succeeds for a running node in an account. A waiting or pending node that is
    // restarted stays offline.
    m_.online = m_.nodeState == "active" && !m_.stage.empty() && m_.stage != "pending";
    m_.since = unixNow();
  }
  if ((m_.joinLeft -= dt) <= 0) {
    m_.joinLeft = never;
    // Joining fills the empty stage, so from here on the status carries stats and /v1/code answers
    // that the node is in an account.
    m_.stage = "vetting";
    m_.online = true;
    m_.since = unixNow();
    event("the node was added to an account");
  }
  if (underWay(m_.move)) advanceMove(dt);
}

// Crosses as many phases as fit into dt and carries the rest over. With 30 s spent in copy and a
// dt of 35, copy takes the missing 10, check takes 20 and switch the last 5, so the move stands at
// the start of clean and the data folder has changed.
void Sim::advanceMove(double dt) {
  Move& mv = *m_.move;
  while (underWay(m_.move) && mv.into + dt >= phaseLength(mv.phase)) {
    dt -= phaseLength(mv.phase) - mv.into;
    mv.into = 0;
    if (mv.phase == "copy") {
      mv.phase = "check";
    } else if (mv.phase == "check" && mv.fails) {
      // A failure leaves the loop before the switch phase, so m_.data still names the old folder.
      mv.phase = "failed";
      mv.error = differs;
    } else if (mv.phase == "check") {
      mv.phase = "switch";
    } else if (mv.phase == "switch") {
      mv.phase = "clean";
      // The one step of a running move that changes the data folder; the status shows the new one
      // from here on, while clean is still to come.
      m_.data = mv.to;
    } else {
      mv.phase = "done";
      mv.left = leftBehind;
    }
    event("move to " + mv.to + ": " + mv.phase);
  }
  // What is left of dt is less than the current phase needs. A move that ended in the loop takes
  // no more time.
  if (underWay(m_.move)) mv.into += dt;
}

// Stamps the text with the wall clock, since logLines mixes it with lines at real times. The
// oldest entry is dropped beyond 1000, which bounds the memory of a long run.
void Sim::event(const std::string& text) {
  events_.emplace_back(unixNow(), text);
  if (events_.size() > 1000) events_.pop_front();
}

// Figures drift with the simulated time, so that a dashboard left open sees
// them change, but stay within what the node offers.
int64_t Sim::used() const {
  if (m_.stage.empty()) return 0;
  // Grows by 2 MB per simulated second: 412.6 GB stored become 414.6 GB after 1000 s. Capping the
  // time at 1e6 s keeps the product at 2 TB at most, well inside an int64_t however fast the
  // simulation runs.
  return std::min(m_.capacity, m_.stored + static_cast<int64_t>(std::min(t_, 1e6) * 2'000'000));
}

Record Sim::stats() const {
  // Becomes JSON null, which tells the page that the relay has no stats for this node yet.
  if (m_.stage.empty()) return nullptr;
  // One more audit per simulated minute, from 1440 up to 1499, then from 1440 again.
  int64_t asked = m_.stage == "pending" ? 0 : 1440 + static_cast<int64_t>(std::fmod(t_ / 60, 60));
  // Thirty daily shares, the last of them today's, which sways with the time. Days 4, 15 and 26
  // are the poor ones at 0.93. A pending node gets an empty array.
  Record uptime = Record::array();
  if (m_.stage != "pending")
    for (int day = 0; day < 30; ++day)
      uptime.push_back(day == 29 ? 0.995 + 0.004 * std::sin(t_ / 30)
                                 : (day % 11 == 4 ? 0.93 : 1.0 - 0.001 * (day % 3)));
  return Record{
      {"state", m_.stage},
      {"used", used()},
      {"tier", m_.stage == "active" ? 3 : 1},
      {"down", m_.stage == "pending" ? 0 : static_cast<int64_t>(94e6 + 6e6 * std::sin(t_ / 40))},
      {"up", m_.stage == "pending" ? 0 : static_cast<int64_t>(38e6 + 4e6 * std::cos(t_ / 55))},
      {"shards", used() / 2'300'000},
      {"asked", asked},
      {"passed", asked > 2 ? asked - 2 : asked},
      {"windows", Record::array({0.9987, 0.9971, 0.9952, 0.9930})},
      {"epoch", 214},
      {"uptime", uptime},
  };
}

// Builds the whole answer from m_. Without a node, node, move and stats are null, the relay counts
// as not answered, and updating and classic are empty, whatever the other fields hold.
Record Sim::status() const {
  Record node = nullptr;
  if (m_.setUp) {
    // The free space leaves 1100 GB for other files: 4000 - 1100 - 412.6 gives 2486.4 GB at the
    // start. As the used space stops at the capacity of 2 TB, it does not fall below 900 GB.
    node = Record{{"state", m_.nodeState},
                  {"enabled", m_.enabled},
                  {"serial", m_.serial},
                  {"failed", m_.failed},
                  {"capacity", m_.capacity},
                  {"data", m_.data},
                  {"free", m_.total - 1100 * GB - used()},
                  {"total", m_.total}};
  }
  Record relay{{"answered", m_.setUp},
               {"online", m_.setUp && m_.online},
               {"since", m_.setUp && m_.online ? static_cast<int64_t>(m_.since) : 0},
               {"stats", m_.setUp ? stats() : Record(nullptr)}};
  Record move = nullptr;
  if (m_.setUp && m_.move) {
    const Move& mv = *m_.move;
    // Progress starts anew in each phase: 10 s into copy is a quarter, 10 s into check a half. An
    // ended move has a phase of infinite length, and dividing by that would give 0, so it counts
    // as 1.
    double share = underWay(m_.move) ? mv.into / phaseLength(mv.phase) : 1;
    move = Record{{"phase", mv.phase},
                  {"to", mv.to},
                  {"done", static_cast<int64_t>(static_cast<double>(mv.total) * share)},
                  {"total", mv.total},
                  {"error", mv.error},
                  {"left", mv.left}};
  }
  Record problems = Record::array();
  for (const Problem& p : m_.problems)
    problems.push_back(Record{{"code", p.code}, {"detail", p.detail}});
  return Record{{"helper", Record{{"serial", 120}}},       {"node", node}, {"relay", relay},
                {"updating", m_.setUp ? m_.updating : ""}, {"move", move}, {"problems", problems},
                {"classic", m_.setUp ? m_.classic : ""}};
}

// Gives UTC in whole seconds, such as 1970-01-01T00:00:00Z for 0; fractions are cut off.
std::string stamp(double unixSeconds) {
  auto t = static_cast<time_t>(unixSeconds);
  tm utc{};
  gmtime_r(&t, &utc);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return out;
}

// The unit's log: a steady history, one line per period up to now, with the
// service's own events woven in for the helper.
std::vector<std::string> Sim::logLines(const std::string& unit, size_t count) const {
  static const std::vector<std::string> nodeSays{
      "INFO upload done: piece stored, 2.1 MB",
      "INFO download done: piece sent, 1.8 MB",
      "INFO audit passed",
      "INFO contact: pinged by the relay",
      "INFO trash: 14 pieces emptied",
      "WARN upload cancelled by the sender",
      "INFO bandwidth: 310 MB in, 95 MB out in the last hour"};
  static const std::vector<std::string> helperSays{
      "INFO relay: stats fetched", "INFO status asked by the app",
      "INFO update check: the node is current", "INFO disk: the data folder is healthy"};
  // Without a node its log is empty, but the helper's log still has lines.
  if (unit == "node" && !m_.setUp) return {};
  const auto& says = unit == "node" ? nodeSays : helperSays;
  double period = unit == "node" ? 15 : 60;
  double now = unixNow();
  std::vector<std::pair<double, std::string>> lines;
  for (size_t k = 0; k < count; ++k) {
    // Counts whole periods since 1970, so a line has the same time and text in each request. At
    // unix second 1000 the node's newest line has n = 66: its time is 990 and its text is entry 66
    // % 7 = 3.
    auto n = static_cast<size_t>(now / period) - k;
    lines.emplace_back(static_cast<double>(n) * period, says[n % says.size()]);
  }
  if (unit == "helper")
    for (const auto& [when, text] : events_) lines.emplace_back(when, "INFO " + text);
  // Stable because several events can carry almost the same time, as when one request crosses
  // several phases of a move; equal times keep the order in which they happened.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Keeps the newest lines. Events come on top of the count steady lines, so they push out the
  // oldest ones instead of lengthening the answer.
  size_t from = lines.size() > count ? lines.size() - count : 0;
  std::vector<std::string> out;
  for (size_t i = from; i < lines.size(); ++i)
    out.push_back(stamp(lines[i].first) + " " + lines[i].second);
  return out;
}

void Sim::getStatus(Request&, Response& res) {
  // Applies to this route alone, so logs and commands still answer in the starting state. The 403
  // gate is checked in handler() for all /v1 routes.
  if (m_.gate == 503) return refuse(res, 503, "the helper is starting");
  orvix::json::reply(res, 200, status());
}

void Sim::getLogs(Request& req, Response& res) {
  std::string unit = req.queryValue("unit");
  if (unit != "node" && unit != "helper") return refuse(res, 400, "unit: node or helper");
  std::string lines = req.queryValue("lines");
  size_t count = 200;
  if (!lines.empty()) {
    char* end = nullptr;
    // The text must be a number to its end, so "12x" is refused. A number too large for a long
    // comes back as LONG_MAX and fails the upper bound. 0 is allowed and gives no lines; a missing
    // value means 200.
    long n = std::strtol(lines.c_str(), &end, 10);
    if (*end != '\0' || n < 0 || n > 10000) return refuse(res, 400, "lines: 0 to 10000");
    count = static_cast<size_t>(n);
  }
  orvix::json::reply(res, 200, Record{{"lines", logLines(unit, count)}});
}

void Sim::postCode(Request&, Response& res) {
  if (!m_.setUp) return refuse(res, 409, "no node is set up");
  // A node in an account needs no code, so the answer has an empty one and status 200.
  if (inAccount()) return orvix::json::reply(res, 200, Record{{"code", ""}, {"in_account", true}});
  // The first request starts the countdown and later ones leave it running, so asking for another
  // code does not delay the joining.
  if (join_ != never && m_.joinLeft == never) m_.joinLeft = join_;
  event("a code was made for the account");
  orvix::json::reply(res, 200, Record{{"code", newCode()}, {"in_account", false}});
}

void Sim::postCheck(Request&, Response& res) {
  if (!m_.setUp) return refuse(res, 409, "no node is set up");
  // Starts one update at a time. The answer is 204 either way; the client learns from the status
  // and the log whether an update began.
  if (m_.updating.empty() && m_.latest > m_.serial) {
    m_.updating = "node";
    m_.updateLeft = 10;
    event("updating the node to " + std::to_string(m_.latest));
  } else {
    event("update check: the node is current");
  }
  noContent(res);
}

void Sim::postNode(Request& req, Response& res) {
  std::string verb = req.param("verb");
  if (!orvix::verbs.contains(verb)) return refuse(res, 404, "no such command");
  if (!m_.setUp) return refuse(res, 409, "no node is set up");
  // Clears the problems that the command settles. Others stay, such as node_disabled, which a
  // start does not change.
  std::erase_if(m_.problems, [](const Problem& p) {
    return p.code == "node_stopped" || p.code == "node_failed";
  });
  // Offline at once for each of the commands; after a start or restart advance decides, 5
  // simulated seconds later, whether the node comes online.
  m_.online = false;
  if (verb == "stop") {
    m_.nodeState = "inactive";
    // Drops a reconnect that an earlier start, restart or update left pending.
    m_.connectLeft = never;
    m_.problems.insert(m_.problems.begin(), Problem{"node_stopped", ""});
  } else {
    m_.nodeState = "active";
    m_.failed = 0;
    m_.connectLeft = 5;
  }
  event("node " + verb + " asked");
  noContent(res);
}

// The first check that fails decides the answer: no node, a move under way, the form of the path,
// the current folder, the free space. Nothing has changed until the checks have passed.
void Sim::postMove(Request& req, Response& res) {
  std::string to = req.queryValue("to");
  if (!m_.setUp) return refuse(res, 409, "no node is set up");
  if (underWay(m_.move)) return refuse(res, 409, "a move is under way");
  if (!fullPath(to)) return refuse(res, 400, "the folder must be a full path");
  if (to == m_.data) return refuse(res, 400, "the data is already in " + to);
  if (holds(to, "full")) return refuse(res, 409, "not enough free space in " + to);
  // Replaces the record of an earlier move that has ended. The total is the space used right now,
  // including the growth since the start.
  m_.move.emplace(m_.data, to, used());
  // The move starts normally and fails after the check, 60 simulated seconds later, so a client
  // sees progress first.
  m_.move->fails = holds(to, "fail");
  event("move to " + to + ": copy");
  noContent(res);
}

void Sim::deleteMove(Request&, Response& res) {
  if (!cancellable(m_.move)) return refuse(res, 409, "no move to cancel");
  // Failed is a phase without a length, so the move is no longer under way and a new one can start
  // right away. The data folder needs no repair, as it has not been switched yet.
  m_.move->phase = "failed";
  m_.move->error = "the move was cancelled; the data stays in " + m_.move->from;
  event("move to " + m_.move->to + ": cancelled");
  noContent(res);
}

void Sim::postReport(Request& req, Response& res) {
  auto body = orvix::http::readBody(*req.body, 16384);
  // A body that cannot be read within the 16384 bytes is neither kept nor printed.
  if (body.error != orvix::http::ReadError::none) return refuse(res, 400, "report too long");
  reports_.push_back(body.data);
  std::cerr << "report: " << body.data << std::endl;
  noContent(res);
}

// Reports the name of the preset last chosen. Commands do not change it: an online machine that
// was stopped still says online here, while /v1/status shows the stop.
void Sim::getState(Request&, Response& res) {
  orvix::json::reply(res, 200,
                     Record{{"state", m_.state}, {"speed", speed_}, {"states", stateNames}});
}

void Sim::postState(Request& req, Response& res) {
  auto body = orvix::http::readBody(*req.body, 1024);
  auto asked = orvix::json::decodeFirst(body.data);
  if (!asked || !asked->is_object()) return refuse(res, 400, "a JSON object: state, speed");
  std::string name;
  if (!orvix::json::text(*asked, "state", name)) return refuse(res, 400, "state: a text");
  // Without a name the machine stays as it is, so a body of {"speed": 10} changes nothing but the
  // speed.
  if (!name.empty()) {
    auto next = preset(name);
    if (!next) return refuse(res, 400, "unknown state " + name);
    // Replaces the machine as a whole, so a running move, update or join countdown is gone as
    // well.
    m_ = std::move(*next);
    std::cerr << "state: " << name << std::endl;
  }
  if (asked->contains("speed")) {
    const auto& speed = (*asked)["speed"];
    if (!speed.is_number() || speed.get<double>() <= 0) return refuse(res, 400, "speed: above 0");
    speed_ = speed.get<double>();
  }
  getState(req, res);
}

void Sim::getReports(Request&, Response& res) {
  orvix::json::reply(res, 200, Record{{"reports", reports_}});
}

// The returned handler keeps the router alive through the shared pointer but refers to this object
// by a plain pointer, so the Sim has to outlive the server that uses it.
http::Handler Sim::handler() {
  auto router = std::make_shared<orvix::http::Router>();
  // Wraps a member function into the plain callable the router takes, so each route can be an
  // ordinary private method.
  auto bind = [this](void (Sim::*route)(Request&, Response&)) {
    return [this, route](Request& req, Response& res) { (this->*route)(req, res); };
  };
  router->handle("GET /v1/status", bind(&Sim::getStatus));
  router->handle("GET /v1/logs", bind(&Sim::getLogs));
  router->handle("POST /v1/code", bind(&Sim::postCode));
  router->handle("POST /v1/check", bind(&Sim::postCheck));
  router->handle("POST /v1/node/{verb}", bind(&Sim::postNode));
  router->handle("POST /v1/move", bind(&Sim::postMove));
  router->handle("DELETE /v1/move", bind(&Sim::deleteMove));
  router->handle("POST /v1/report", bind(&Sim::postReport));
  router->handle("GET /sim/state", bind(&Sim::getState));
  router->handle("POST /sim/state", bind(&Sim::postState));
  router->handle("GET /sim/reports", bind(&Sim::getReports));
  return [this, router](Request& req, Response& res) {
    // Held until the route has answered: requests run one after another, and each sees the machine
    // as the one before left it.
    std::lock_guard lock(mu_);
    advance();
    // Checked ahead of the router, so a single test covers the /v1 routes. Paths under /sim/ are
    // not affected, which lets a test leave the denied state again.
    if (m_.gate == 403 && req.path.starts_with("/v1/"))
      return refuse(res, 403, "this user may not ask the helper");
    (*router)(req, res);
  };
}

// ---- The helper program's command lines

[[noreturn]] void fail(const std::string& message, int exitCode = 1) {
  std::cerr << "orvix-helper: " << message << std::endl;
  std::exit(exitCode);
}

// An empty variable counts as unset and gives the fallback.
std::string env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

int64_t envNumber(const char* name, int64_t fallback) {
  std::string text = env(name, "");
  if (text.empty()) return fallback;
  char* end = nullptr;
  long long n = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be a number, so "3.2TB" or "1e9" ends the program with status 2 instead of
  // being cut to its leading digits.
  if (*end != '\0' || n < 0) fail(std::string(name) + ": a whole number, not " + text, 2);
  return n;
}

void pause() {
  // Read anew for each pause; 0 makes the steps follow each other without delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(envNumber("ORVIX_SIM_PACE_MS", 800)));
}

void print(const Record& line) {
  // The flush at the end matters: a reader on a pipe gets each line as its step happens, not all
  // of them when the program exits.
  std::cout << orvix::json::encode(line) << std::endl;
}

void say(const std::string& line) {
  std::cout << line << std::endl;
}

// The options with values are optionals because an absent one differs from an empty one:
// "--delete=" asks to delete nothing, while leaving it out is an error in uninstall.
struct Command {
  bool install = false, uninstall = false, plan = false, json = false;
  std::optional<std::string> data, capacity, gui, remove;
};

Command parseCommand(const std::vector<std::string>& args) {
  Command c;
  for (const std::string& arg : args) {
    // Gives the text after the key, or nullopt when the argument is another one. An empty value
    // still counts as found in the chain below, as the test there is whether the optional is set.
    // Of a repeated option the last one wins.
    auto value = [&](std::string_view key) -> std::optional<std::string> {
      if (!arg.starts_with(key)) return std::nullopt;
      return arg.substr(key.size());
    };
    if (arg == "--install")
      c.install = true;
    else if (arg == "--uninstall")
      c.uninstall = true;
    else if (arg == "--plan")
      c.plan = true;
    else if (arg == "--json")
      c.json = true;
    else if (auto data = value("--data="))
      c.data = data;
    else if (auto capacity = value("--capacity="))
      c.capacity = capacity;
    else if (auto gui = value("--gui="))
      c.gui = gui;
    else if (auto remove = value("--delete="))
      c.remove = remove;
    else
      fail("unknown argument " + arg, 2);
  }
  // The two flags are equal when both or neither are given. Past this line exactly one is set,
  // which main relies on to choose.
  if (c.install == c.uninstall) fail("give --install or --uninstall", 2);
  return c;
}

// What the machine holds before the command runs.
struct Found {
  bool node = false;
  std::string classic;
};

// What is there by default depends on the command: an install meets a fresh machine, an uninstall
// one with a node. A classic machine counts as having no node, so its install is not an update.
Found machine(bool uninstall) {
  std::string kind = env("ORVIX_SIM_MACHINE", uninstall ? "node" : "fresh");
  if (kind == "fresh") return Found{false, ""};
  if (kind == "node") return Found{true, ""};
  if (kind == "classic") return Found{false, classicId};
  fail("ORVIX_SIM_MACHINE: fresh, node or classic, not " + kind, 2);
}

int64_t freeIn(const std::string& folder) {
  // The folder's name has precedence over ORVIX_SIM_FREE.
  if (holds(folder, "small")) return 1500 * GB;
  return envNumber("ORVIX_SIM_FREE", 3200 * GB);
}

// Two decimals from 1 TB up, one below: 1500 GB reads "1.50 TB" and 900 GB reads "900.0 GB".
std::string sizeText(int64_t bytes) {
  char out[32];
  if (bytes >= TB)
    std::snprintf(out, sizeof out, "%.2f TB", static_cast<double>(bytes) / TB);
  else
    std::snprintf(out, sizeof out, "%.1f GB", static_cast<double>(bytes) / GB);
  return out;
}

orvix::Result<std::string> checkedFolder(const Command& c) {
  // The default stands in when --data is absent. An empty "--data=" is a value of its own and
  // fails the check for a full path.
  std::string folder = c.data.value_or(dataFolder);
  if (!fullPath(folder)) return orvix::Error{"the data folder must be a full path, not " + folder};
  if (holds(folder, "denied"))
    return orvix::Error{"cannot write to " + folder + ": permission denied"};
  return folder;
}

// The capacity text in bytes, checked against the folder's drive.
orvix::Result<int64_t> capacityBytes(const std::string& text, const std::string& folder) {
  if (!std::regex_match(text, orvix::capacityPattern))
    return orvix::Error{"--capacity: a number in GB or TB, like 1.5TB, not " + text};
  // The pattern has been matched by now, so the last two characters are taken as the unit without
  // another check.
  size_t unitAt = text.size() - 2;
  std::string number = text.substr(0, unitAt);
  size_t point = number.find('.');
  std::string milli = point == std::string::npos ? "" : number.substr(point + 1);
  // Pads or cuts the decimals to thousandths, so the sum stays in whole numbers without rounding.
  // "1.5TB" has milli "5", which becomes "500": 1 TB + 500 * 1 GB = 1500 GB. "1.2345TB" is cut to
  // 1234 GB, and no decimals give "000".
  milli.resize(3, '0');
  int64_t unit = text.substr(unitAt) == "TB" ? TB : GB;
  int64_t bytes = std::stoll(number.substr(0, point)) * unit + std::stoll(milli) * (unit / 1000);
  // Both bounds are inclusive: exactly 900 GB and exactly the free space are accepted.
  if (bytes < 900 * GB) return orvix::Error{"the space to offer must be at least 900 GB"};
  int64_t free = freeIn(folder);
  if (bytes > free)
    return orvix::Error{"the space to offer, " + text + ", is more than the " + sizeText(free) +
                        " free in " + folder};
  return bytes;
}

// The folder and capacity the install would take, or why it refuses them.
orvix::Result<std::pair<std::string, int64_t>> installTarget(const Command& c, const Found& found) {
  auto folder = checkedFolder(c);
  if (!folder.ok()) return folder.error();
  // Without --capacity no limit is checked: an installed node keeps its 2 TB, and 0 says that a
  // fresh machine has no capacity yet.
  if (!c.capacity) return std::pair{folder.value(), found.node ? 2 * TB : int64_t{0}};
  auto bytes = capacityBytes(*c.capacity, folder.value());
  if (!bytes.ok()) return bytes.error();
  return std::pair{folder.value(), bytes.value()};
}

// Uses the same checks as the real run, so a folder or capacity that the plan refuses is refused
// by the install with the same message. It prints no steps and does not pause.
int installPlan(const Command& c) {
  Found found = machine(false);
  auto target = installTarget(c, found);
  if (!target.ok()) fail(target.error().text);
  const auto& [folder, capacity] = target.value();
  print(Record{{"data", folder},
               {"free", freeIn(folder)},
               {"capacity", capacity},
               {"update", found.node},
               {"classic", found.classic}});
  return 0;
}

// Prints each step as it starts and as it ends, with a pause between.
class Steps {
 public:
  // The number of steps is announced up front and not checked against the steps that follow, so a
  // caller that adds a step has to raise it.
  Steps(bool json, int of) : json_(json), of_(of) {}

  void begin(const std::string& what) {
    ++at_;
    what_ = what;
    tell("run");
    pause();
  }
  // Closes the step that the last begin opened, with its number and name; each begin needs one end
  // before the next.
  void end(const std::string& state) { tell(state); }
  void run(const std::string& what, const std::string& state = "done") {
    begin(what);
    end(state);
  }

 private:
  void tell(const std::string& state) {
    if (json_)
      print(Record{{"step", at_}, {"of", of_}, {"what", what_}, {"state", state}});
    else
      say("[" + std::to_string(at_) + "/" + std::to_string(of_) + "] " + what_ + ": " + state);
  }

  bool json_;
  int of_, at_ = 0;
  std::string what_;
};

const std::vector<std::string> outcomes{"code", "classic", "none", "gui_error", "failed"};

// Plays an install as text and pauses and touches no files or services. The folder, capacity and
// environment decide which lines come out and how it ends.
int install(const Command& c) {
  if (c.plan) return installPlan(c);
  // An absent --gui equals neither text and is refused as well.
  if (c.gui != "yes" && c.gui != "no") fail("--gui=yes or --gui=no", 2);
  Found found = machine(false);
  std::string outcome = env("ORVIX_SIM_OUTCOME", !found.classic.empty() ? "classic"
                                                 : found.node           ? "none"
                                                                        : "code");
  if (std::find(outcomes.begin(), outcomes.end(), outcome) == outcomes.end())
    fail("ORVIX_SIM_OUTCOME: code, classic, none, gui_error or failed, not " + outcome, 2);
  bool app = c.gui == "yes";
  // Checking, folder, service and start make four steps; the desktop app adds the fifth.
  Steps steps(c.json, app ? 5 : 4);

  steps.begin("Checking the computer");
  auto target = installTarget(c, found);
  if (!target.ok()) {
    // The step is closed before the message goes to stderr, so a reader does not see it as running
    // when the program exits.
    steps.end("failed");
    fail(target.error().text);
  }
  steps.end("done");
  const std::string& folder = target.value().first;
  steps.run("Preparing the data folder " + folder);
  say("data folder: " + folder);
  steps.run(!found.classic.empty() ? "Taking over the V2 node " + found.classic
            : found.node           ? "Updating the node service"
                                   : "Installing the node service");
  // A failed app does not stop the install: the node still starts, the status is 0, and gui_error
  // in the JSON result tells of it. With --gui=no this outcome has no such effect.
  bool appFailed = app && outcome == "gui_error";
  if (app) steps.run("Installing the desktop app", appFailed ? "failed" : "done");
  steps.begin("Starting the node");
  if (outcome == "failed") {
    steps.end("failed");
    fail("the node did not start: port 28967 is in use");
  }
  steps.end("done");

  // An outcome of failed has left the program by now, so each remaining one except none gets a
  // code.
  std::string code = outcome == "none" ? "" : newCode();
  std::string classic = outcome == "classic" ? classicId : "";
  std::string guiError = appFailed ? "no desktop session was found for the app" : "";
  if (c.json)
    print(Record{{"code", code}, {"classic", classic}, {"gui_error", guiError}});
  else
    say("code: " + code);
  return 0;
}

// Plays the removal as text and deletes nothing. An unknown item in the list ends the program
// before the first line is printed.
int uninstall(const Command& c) {
  Found found = machine(true);
  // Empty when no node was found; the plan then names no data folder and the closing lines do not
  // mention stored data.
  std::string data = found.node ? dataFolder : "";
  if (c.plan) {
    print(Record{{"cfgs", cfgsFolder}, {"data", data}});
    return 0;
  }
  if (!c.remove) fail("--plan or --delete=L", 2);
  bool cfgs = false, stored = false;
  // For "cfgs,data" the first comma is at 4 and the next item starts at 5; no further comma is
  // found, so the end at 9 closes it and at becomes 10. The <= also lets a trailing comma yield an
  // empty item, which is refused, while an empty list skips the loop.
  for (size_t at = 0; !c.remove->empty() && at <= c.remove->size();) {
    size_t comma = std::min(c.remove->find(',', at), c.remove->size());
    std::string item = c.remove->substr(at, comma - at);
    if (item == "cfgs")
      cfgs = true;
    else if (item == "data")
      stored = true;
    else
      fail("--delete: cfgs, data or both, not " + item, 2);
    at = comma + 1;
  }
  say("Stopping the node");
  pause();
  if (env("ORVIX_SIM_OUTCOME", "") == "failed")
    fail("the node service could not be removed: it is still running");
  say("Removing the node service");
  pause();
  say("Removing the desktop app");
  pause();
  say(cfgs ? std::string("Deleted the settings and the node's key in ") + cfgsFolder
           : std::string("The settings and the node's key stay in ") + cfgsFolder);
  if (!data.empty())
    say(stored ? "Deleted the stored data in " + data : "The stored data stays in " + data);
  say("Orvix Node is removed.");
  return 0;
}

std::optional<double> number(const std::string& text) {
  char* end = nullptr;
  double n = std::strtod(text.c_str(), &end);
  // The empty text needs its own test, since strtod stops at its end just as it does after a good
  // number. Texts such as "inf" and "nan" parse but are refused here.
  if (text.empty() || *end != '\0' || !std::isfinite(n)) return std::nullopt;
  return n;
}

int serve(const std::vector<std::string>& args) {
  std::string socket, state = "online";
  double speed = 1, join = never;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option that is the last word has no value; it then falls through to the unknown
    // arguments.
    bool hasValue = i + 1 < args.size();
    if (arg == "--state" && hasValue) {
      state = args[++i];
    } else if (arg == "--speed" && hasValue) {
      auto n = number(args[++i]);
      if (!n || *n <= 0) fail("--speed: a number above 0", 2);
      speed = *n;
    } else if (arg == "--join" && hasValue) {
      auto n = number(args[++i]);
      if (!n || *n < 0) fail("--join: seconds, 0 or more", 2);
      join = *n;
    } else if (arg.starts_with("-") || !socket.empty()) {
      fail("unknown argument " + arg + "; see --help", 2);
    } else {
      socket = arg;
    }
  }
  if (socket.empty()) fail("serve: the socket path is missing", 2);
  // Checked before the socket is opened, so a wrong state name leaves a running service's socket
  // alone.
  auto machine = preset(state);
  if (!machine) fail("unknown state " + state + "; see --help", 2);

  // Blocked before any thread starts, so that only the wait below takes them.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  auto fd = orvix::devhttp::listenUnix(socket);
  if (!fd.ok()) fail(fd.error().text);
  // Declared outside the block below, so it is still there when the server, whose handler points
  // to it, is destroyed.
  Sim sim(std::move(*machine), speed, join);
  {
    orvix::devhttp::Server server(fd.value(), sim.handler());
    // Printed once the server exists, so a script can wait for this line before it connects.
    say("serving on " + socket);
    int signal = 0;
    // Sleeps here until one of the two signals comes. Leaving the block then destroys the server
    // before the socket file is removed.
    sigwait(&stops, &signal);
  }
  ::unlink(socket.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << usage;
    return 0;
  }
  // Has to come before args[0] is read below.
  if (args.empty()) {
    std::cerr << usage;
    return 2;
  }
  // serve takes its own kind of arguments, a word and options with separate values, so it branches
  // off before parseCommand, which knows the --name=value form.
  if (args[0] == "serve") return serve(args);
  Command c = parseCommand(args);
  return c.install ? install(c) : uninstall(c);
}
