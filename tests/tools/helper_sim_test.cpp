// orvix-helper-sim run as a real child process: the states its service can
// be put in, the commands that change them, and its helper-program output.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/places.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace orvix {
namespace {

using nlohmann::json;

// The program under test; Child puts it in front as argv[0], so callers list only the arguments
// that follow.
const std::string simPath = std::string(test::buildDir) + "/orvix-helper-sim";

// A started child with its standard output and error on pipes.
class Child {
 public:
  // The char pointers for the spawn call point into the strings of all and vars. Both vectors must
  // therefore be complete before the first pointer is taken, as growing them later could move the
  // strings, and both must live until posix_spawn() returns.
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> all{simPath};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Variables with the ORVIX_SIM_ prefix are taken from env alone; any inherited from the
    // surrounding shell are dropped, so they cannot change what a test sees.
    std::vector<std::string> vars(env.begin(), env.end());
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("ORVIX_SIM_")) vars.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps the original pipe descriptors out of the child. The copies made by dup2
    // as descriptors 1 and 2 do not carry the flag and stay open there.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    posix_spawn_file_actions_adddup2(&acts, out[1], 1);
    posix_spawn_file_actions_adddup2(&acts, err[1], 2);
    // After a failed spawn the pid variable holds no usable value, so it is put back to -1, which
    // started() reports as not running.
    if (posix_spawn(&pid_, simPath.c_str(), &acts, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    // The parent's copies of the write ends have to be closed next. While one of them is open, the
    // read side sees no end of file and finish() would wait forever.
    posix_spawn_file_actions_destroy(&acts);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  // Kills a child that is still running and reaps it, so none outlives its test. After wait() the
  // pid is -1 and no signal is sent, since the system may have given the number to another
  // process.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  bool started() const { return pid_ > 0; }

  // The first line of standard output, without its line feed.
  std::string firstLine() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // Reads both outputs to their ends and waits; the exit status, or -1.
  int finish(std::string& out, std::string& err) {
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* into[2] = {&out, &err};
    for (int open = 2; open > 0;) {
      if (::poll(p, 2, -1) < 0) break;
      for (int i = 0; i < 2; ++i) {
        // Any event leads to a read, also a bare hang-up without data; the read then returns 0 and
        // marks the end.
        if (!p[i].revents) continue;
        char buf[4096];
        ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n > 0) {
          into[i]->append(buf, static_cast<size_t>(n));
        } else {
          // poll() skips negative descriptors, so a finished pipe is no longer reported. The
          // members out_ and err_ keep the real numbers for the destructor.
          p[i].fd = -1;
          --open;
        }
      }
    }
    return wait();
  }

  // Asks the child to end by itself. The result is its exit status if it handles the signal and
  // exits, or -1 if the signal killed it.
  int stop() {
    ::kill(pid_, SIGTERM);
    return wait();
  }

 private:
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The process is reaped, so the destructor must not signal this pid any more.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
};

struct Ran {
  // Stays -1 if the child could not be started, the same value as for one killed by a signal.
  int status;
  std::string out, err;
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::istringstream in(out);
    // The line feed at the very end makes no extra empty line: "a\nb\n" gives two lines.
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }
};

// One complete run with its output collected. The environment is taken by value because an entry
// is added to it for each run; the children of the Service fixture go without that entry.
Ran runSim(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
  env.emplace_back("ORVIX_SIM_PACE_MS=0");
  Child child(args, env);
  Ran ran{-1, "", ""};
  if (child.started()) ran.status = child.finish(ran.out, ran.err);
  return ran;
}

// libcurl's write callback, which must return the full count or the transfer is aborted.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Status 0 with a null body means that no answer came at all. A body that is not JSON, such as the
// empty one of a 204, is kept as a discarded value.
struct Reply {
  long status = 0;
  json body;
};

class Service : public ::testing::Test {
 protected:
  // Each test gets a process of its own, so states, speeds and reports do not carry over between
  // tests.
  void SetUp() override { start({}); }

  void start(std::vector<std::string> options) {
    std::vector<std::string> args{"serve", sock};
    args.insert(args.end(), options.begin(), options.end());
    sim = std::make_unique<Child>(args, std::vector<std::string>{});
    ASSERT_TRUE(sim->started());
    // Blocks until the child says that it serves, so that no call is made too early. It also
    // checks that the child took the socket path given.
    ASSERT_EQ(sim->firstLine(), "serving on " + sock);
  }

  // Opens a new connection for each call. The method is set by name, so DELETE takes the same way
  // as GET and POST; a request body is sent only if there is one. libcurl does not copy that body,
  // which the caller's string keeps alive until the transfer is over.
  Reply call(const std::string& method, const std::string& target, const std::string& body = "") {
    CURL* curl = curl_easy_init();
    std::string got;
    std::string url = "http://helper" + target;
    curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, sock.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
    Reply r;
    if (curl_easy_perform(curl) == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
      // The false turns off exceptions, so an unreadable body fails the comparison in the test and
      // not the call.
      r.body = json::parse(got, nullptr, false);
    }
    curl_easy_cleanup(curl);
    return r;
  }

  // Asks anew each time and ignores the HTTP status; tests that care about that use call().
  json status() { return call("GET", "/v1/status").body; }

  // Switches the running child to another state without a restart. The assertion leaves only this
  // helper, so the test itself goes on after a failure.
  void becomes(const std::string& state) {
    ASSERT_EQ(call("POST", "/sim/state", json{{"state", state}}.dump()).status, 200) << state;
  }
  // Timed things are over before the next request can come.
  void hurry() { call("POST", "/sim/state", R"({"speed":1e9})"); }

  // A lambda because mkdtemp() needs a writable buffer. This member has to stay ahead of sock,
  // which is built from it.
  std::string dir = [] {
    char tmpl[] = "/tmp/orvix-sim-XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  std::string sock = dir + "/api.sock";
  std::unique_ptr<Child> sim;

  void TearDown() override {
    // The child ends first, so that it is not still using the directory while that is deleted.
    sim.reset();
    std::filesystem::remove_all(dir);
  }
};

// Keeps the order of the problems, so a comparison with the result checks the order as well.
std::vector<std::string> codes(const json& problems) {
  std::vector<std::string> out;
  for (const auto& p : problems) out.push_back(p["code"]);
  return out;
}

// A null stage means that the relay has no stats at all, which differs from being offline: a
// stopped node is offline, yet its stats still say "active".
TEST_F(Service, EachStateShowsItsMachine) {
  struct Case {
    std::string state;
    bool node, online;
    json stage;  // the relay stats' state, or null
    std::string updating, phase;
    bool classic;
    std::vector<std::string> problems;
  } cases[] = {
      {"online", true, true, "active", "", "", false, {}},
      {"vetting", true, true, "vetting", "", "", false, {}},
      {"none", false, false, nullptr, "", "", false, {}},
      {"waiting", true, false, nullptr, "", "", false, {}},
      {"pending", true, false, "pending", "", "", false, {}},
      {"classic", true, false, nullptr, "", "", true, {}},
      {"updating", true, true, "active", "node", "", false, {}},
      {"stopped", true, false, "active", "", "", false, {"node_stopped", "node_disabled"}},
      {"failed", true, false, "active", "", "", false, {"node_failed", "update_failed"}},
      {"problems",
       true,
       true,
       "active",
       "",
       "",
       false,
       {"disk_full", "clock_off", "inodes_low", "fan_noise"}},
      {"moving", true, true, "active", "", "copy", false, {}},
      {"move-failed", true, true, "active", "", "failed", false, {}},
      {"moved", true, true, "active", "", "done", false, {}},
  };
  // All states run through one child in turn, so each must also clear what the one before it set.
  // "moving", for example, follows "problems" and expects an empty list.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.state);
    becomes(tc.state);
    Reply r = call("GET", "/v1/status");
    ASSERT_EQ(r.status, 200);
    const json& s = r.body;
    EXPECT_TRUE(s["helper"]["serial"].is_number_integer());
    EXPECT_EQ(!s["node"].is_null(), tc.node);
    EXPECT_EQ(s["relay"]["online"], tc.online);
    const json& stats = s["relay"]["stats"];
    // The explicit json(nullptr) gives both branches the type json; a missing document then
    // compares equal to a null stage.
    EXPECT_EQ(stats.is_null() ? json(nullptr) : stats["state"], tc.stage);
    EXPECT_EQ(s["updating"], tc.updating);
    EXPECT_EQ(s["move"].is_null() ? "" : s["move"]["phase"], tc.phase);
    EXPECT_EQ(!s["classic"].get<std::string>().empty(), tc.classic);
    EXPECT_EQ(codes(s["problems"]), tc.problems);
  }
}

// Checks which members are there and how they relate, not their exact values, since these may
// change while the simulation runs.
TEST_F(Service, TheStatusDocumentHasEveryMember) {
  json s = status();
  for (const char* key :
       {"state", "enabled", "serial", "failed", "capacity", "data", "free", "total"})
    EXPECT_TRUE(s["node"].contains(key)) << key;
  for (const char* key : {"answered", "online", "since", "stats"})
    EXPECT_TRUE(s["relay"].contains(key)) << key;
  const json& stats = s["relay"]["stats"];
  for (const char* key : {"state", "used", "tier", "down", "up", "shards", "asked", "passed",
                          "windows", "epoch", "uptime"})
    EXPECT_TRUE(stats.contains(key)) << key;
  EXPECT_EQ(stats["windows"].size(), 4u);
  EXPECT_GT(stats["uptime"].size(), 7u);
  EXPECT_LE(stats["passed"], stats["asked"]);
  EXPECT_LT(s["node"]["free"], s["node"]["total"]);

  // However long it runs, the node stores no more than it offers.
  hurry();
  s = status();
  EXPECT_LE(s["relay"]["stats"]["used"], s["node"]["capacity"]);
  EXPECT_GE(s["node"]["free"], 0);

  // In this state the move is an object with an error text; in others it is null, and its members
  // could not be checked.
  becomes("move-failed");
  json move = status()["move"];
  for (const char* key : {"phase", "to", "done", "total", "error", "left"})
    EXPECT_TRUE(move.contains(key)) << key;
  EXPECT_NE(move["error"], "");
}

// The log route still works, so the 503 belongs to the status document and not to the whole
// service.
TEST_F(Service, StartingAnswers503OnlyForTheStatus) {
  becomes("starting");
  Reply r = call("GET", "/v1/status");
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body["error"], "");
  EXPECT_EQ(call("GET", "/v1/logs?unit=helper&lines=1").status, 200);
}

// The refusal comes before a route looks at its request: a DELETE of a move that does not exist
// gives 409 elsewhere, but 403 here. The route that sets the state stays open, or
// becomes("online") could not end the denial.
TEST_F(Service, DeniedRefusesEveryRouteButTheSimsOwn) {
  becomes("denied");
  std::pair<std::string, std::string> routes[] = {
      {"GET", "/v1/status"},     {"GET", "/v1/logs?unit=node&lines=5"},
      {"POST", "/v1/code"},      {"POST", "/v1/check"},
      {"POST", "/v1/node/stop"}, {"POST", "/v1/move?to=/srv/x"},
      {"DELETE", "/v1/move"},    {"POST", "/v1/report"},
  };
  for (const auto& [method, target] : routes) {
    SCOPED_TRACE(method + " " + target);
    Reply r = call(method, target);
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body["error"], "");
  }
  becomes("online");
  EXPECT_EQ(call("GET", "/v1/status").status, 200);
}

// Being in an account is no error: the answer is 200 with an empty code and in_account set. Only a
// machine without a node gets 409.
TEST_F(Service, GivesACodeOnlyToANodeOutsideAnAccount) {
  struct Case {
    std::string state;
    long status;
    bool code, inAccount;
  } cases[] = {
      {"waiting", 200, true, false}, {"pending", 200, true, false}, {"classic", 200, true, false},
      {"online", 200, false, true},  {"vetting", 200, false, true}, {"none", 409, false, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.state);
    becomes(tc.state);
    Reply r = call("POST", "/v1/code");
    EXPECT_EQ(r.status, tc.status);
    if (tc.status != 200) continue;
    EXPECT_EQ(!r.body["code"].get<std::string>().empty(), tc.code);
    EXPECT_EQ(r.body["in_account"], tc.inAccount);
  }
}

// Stopping by command reports just "node_stopped", while the state "stopped" adds "node_disabled".
// After a start the node is active at once, but the relay shows it online only after some
// simulated time, hence the hurry() in between.
TEST_F(Service, NodeCommandsStopAndStartIt) {
  EXPECT_EQ(call("POST", "/v1/node/stop").status, 204);
  json s = status();
  EXPECT_EQ(s["node"]["state"], "inactive");
  EXPECT_EQ(s["relay"]["online"], false);
  EXPECT_EQ(codes(s["problems"]), std::vector<std::string>{"node_stopped"});

  EXPECT_EQ(call("POST", "/v1/node/start").status, 204);
  s = status();
  EXPECT_EQ(s["node"]["state"], "active");
  EXPECT_TRUE(s["problems"].empty());
  hurry();
  EXPECT_EQ(status()["relay"]["online"], true) << "online again once it reconnected";

  // An unknown command is 404, whatever the machine holds; a known one without a node to act on is
  // 409.
  EXPECT_EQ(call("POST", "/v1/node/reboot").status, 404);
  becomes("none");
  EXPECT_EQ(call("POST", "/v1/node/start").status, 409);
}

TEST_F(Service, ACheckUpdatesTheNodeOnce) {
  EXPECT_EQ(call("POST", "/v1/check").status, 204);
  json s = status();
  EXPECT_EQ(s["updating"], "node");
  // Read while the update is still under way, so this is the old serial; it goes up by one when
  // the update is over.
  int64_t before = s["node"]["serial"];
  hurry();
  s = status();
  EXPECT_EQ(s["updating"], "");
  EXPECT_EQ(s["node"]["serial"], before + 1);
  EXPECT_EQ(call("POST", "/v1/check").status, 204);
  EXPECT_EQ(status()["updating"], "") << "the node is current now";
}

TEST_F(Service, AMoveRunsToTheEndAndTheDataFollows) {
  // Set before the move starts, so the move is already over when the next status is read.
  hurry();
  EXPECT_EQ(call("POST", "/v1/move?to=%2Fmnt%2Fnew%20disk").status, 204);
  json s = status();
  EXPECT_EQ(s["move"]["phase"], "done");
  // The target was sent percent-encoded, %2F for the slash and %20 for the space, and has to come
  // back decoded.
  EXPECT_EQ(s["move"]["to"], "/mnt/new disk");
  EXPECT_EQ(s["move"]["done"], s["move"]["total"]);
  EXPECT_FALSE(s["move"]["left"].empty());
  EXPECT_EQ(s["node"]["data"], "/mnt/new disk");

  // This folder makes the move fail after it was accepted: the request itself still answers 204
  // and the error shows only in the status.
  EXPECT_EQ(call("POST", "/v1/move?to=/mnt/fail-here").status, 204);
  s = status();
  EXPECT_EQ(s["move"]["phase"], "failed");
  EXPECT_NE(s["move"]["error"], "");
  EXPECT_EQ(s["node"]["data"], "/mnt/new disk") << "a failed move keeps the old folder";
}

// There is no hurry() here, so the copy is still running for the checks that follow. The target
// decodes to "D:\node", which passes as a full path.
TEST_F(Service, AMoveUnderWayCanBeCancelled) {
  EXPECT_EQ(call("DELETE", "/v1/move").status, 409) << "nothing to cancel yet";
  EXPECT_EQ(call("POST", "/v1/move?to=D:%5Cnode").status, 204);
  json move = status()["move"];
  EXPECT_EQ(move["phase"], "copy");
  EXPECT_LT(move["done"], move["total"]);
  EXPECT_EQ(call("POST", "/v1/move?to=/srv/other").status, 409) << "one move at a time";

  EXPECT_EQ(call("DELETE", "/v1/move").status, 204);
  move = status()["move"];
  // A cancelled move stays visible as a failed one, told apart by its error text.
  EXPECT_EQ(move["phase"], "failed");
  EXPECT_NE(move["error"].get<std::string>().find("cancelled"), std::string::npos);
}

// A target that makes no sense gets 400: empty, relative, or the folder the data is in already. A
// proper path that cannot take the data gets 409. None of them may leave a move behind, which the
// last check makes sure of.
TEST_F(Service, RefusesFoldersItDislikes) {
  struct Case {
    std::string to;
    long status;
  } cases[] = {
      {"", 400},
      {"relative/folder", 400},
      {"%2Fvar%2Flib%2Forvix%2Fdata", 400},  // where the data is already
      {"%2Fmnt%2Ffull-disk", 409},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.to);
    Reply r = call("POST", "/v1/move?to=" + tc.to);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_NE(r.body["error"], "");
  }
  EXPECT_TRUE(status()["move"].is_null());
}

// Asking for 0 lines is valid and gives an empty list. The unit is required and its case matters,
// so "Node" is refused.
TEST_F(Service, LogsGiveTheLinesAsked) {
  struct Case {
    std::string query;
    long status;
    size_t lines;
  } cases[] = {
      {"unit=node&lines=3", 200, 3},   {"unit=helper&lines=200", 200, 200},
      {"unit=node&lines=0", 200, 0},   {"unit=Node&lines=3", 400, 0},
      {"unit=node&lines=abc", 400, 0}, {"lines=3", 400, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.query);
    Reply r = call("GET", "/v1/logs?" + tc.query);
    EXPECT_EQ(r.status, tc.status);
    if (tc.status == 200) {
      EXPECT_EQ(r.body["lines"].size(), tc.lines);
    }
  }
  call("POST", "/v1/node/stop");
  // With a single line asked for, the newest one must come back, and that is the stop command just
  // sent.
  auto helperLog = call("GET", "/v1/logs?unit=helper&lines=1").body["lines"];
  ASSERT_EQ(helperLog.size(), 1u);
  EXPECT_NE(helperLog[0].get<std::string>().find("node stop"), std::string::npos);

  becomes("none");
  EXPECT_TRUE(call("GET", "/v1/logs?unit=node&lines=5").body["lines"].empty());
}

// Reports are kept as the text that was sent, not as parsed objects, so the expected array holds
// strings.
TEST_F(Service, KeepsReportsInArrivalOrder) {
  EXPECT_EQ(call("POST", "/v1/report", R"({"text":"first"})").status, 204);
  EXPECT_EQ(call("POST", "/v1/report", R"({"text":"second"})").status, 204);
  json reports = call("GET", "/sim/reports").body["reports"];
  EXPECT_EQ(reports, json::array({R"({"text":"first"})", R"({"text":"second"})"}));
}

// An unknown name, a wrong type, a speed of zero and a body that is not JSON: none may change the
// state, which is still the one the service started in.
TEST_F(Service, RefusesUnknownStatesAndSpeeds) {
  for (const char* body : {R"({"state":"sleeping"})", R"({"state":3})", R"({"speed":0})", "x"})
    EXPECT_EQ(call("POST", "/sim/state", body).status, 400) << body;
  EXPECT_EQ(call("GET", "/sim/state").body["state"], "online");
}

TEST_F(Service, EndsOnTermAndRemovesItsSocket) {
  // A status of 0 shows that the child caught the signal and exited normally, as a death by signal
  // would give -1.
  EXPECT_EQ(sim->stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(sock));
}

TEST_F(Service, StartsInTheStateItIsGiven) {
  // The old child has to be gone before a new one takes the same path. It is killed without a
  // chance to clean up, so the new one may also find its socket file there.
  sim.reset();
  // With a join time of 0 the node is online as soon as it has asked for a code, without hurry().
  start({"--state", "waiting", "--join", "0"});
  EXPECT_EQ(status()["relay"]["online"], false);
  call("POST", "/v1/code");
  json s = status();
  EXPECT_EQ(s["relay"]["online"], true) << "joined the account right after the code";
  EXPECT_EQ(s["relay"]["stats"]["state"], "vetting");
}

// Status 2 stands for a command line that cannot be understood, as opposed to the 1 that other
// tests expect for a refused folder or a failed step. Plain "--install --json" belongs here, while
// the same with a --gui option runs.
TEST(SimCommandLine, RefusesWhatItDoesNotKnow) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},
      {{"--bogus"}, 2},
      {{"--install", "--uninstall", "--plan"}, 2},
      {{"serve"}, 2},
      {{"serve", "/tmp/x.sock", "--state", "sleeping"}, 2},
      {{"serve", "/tmp/x.sock", "--speed", "0"}, 2},
      {{"--install", "--json"}, 2},
      {{"--uninstall", "--delete=keys"}, 2},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    Ran ran = runSim(tc.args);
    EXPECT_EQ(ran.status, tc.status);
    EXPECT_NE(ran.err, "");
  }
  // Help that was asked for is no error, so it goes to standard output with status 0.
  Ran help = runSim({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("ORVIX_SIM_OUTCOME"), std::string::npos);
}

TEST(SimCommandLine, PlansWhatTheMachineHolds) {
  struct Case {
    std::vector<std::string> args, env;
    // An ordinary json object sorts its members and would accept them in any order; the ordered
    // one compares their sequence too.
    nlohmann::ordered_json plan;  // members in the order printed
  } cases[] = {
      {{"--install", "--plan"},
       {},
       {{"data", "/var/lib/orvix/data"},
        {"free", 3200000000000},
        {"capacity", 0},
        {"update", false},
        {"classic", ""}}},
      {{"--install", "--data=/srv/small disk", "--capacity=1.25TB", "--plan"},
       {"ORVIX_SIM_MACHINE=node"},
       {{"data", "/srv/small disk"},
        {"free", 1500000000000},
        {"capacity", 1250000000000},
        {"update", true},
        {"classic", ""}}},
      {{"--install", "--data=D:\\node", "--plan"},
       {"ORVIX_SIM_MACHINE=classic", "ORVIX_SIM_FREE=5000"},
       {{"data", "D:\\node"},
        {"free", 5000},
        {"capacity", 0},
        {"update", false},
        {"classic", "1nQk8W3sJ7fK2pXv9dR4ZbT6"}}},
      {{"--install", "--capacity=900GB", "--plan"},
       {},
       {{"data", "/var/lib/orvix/data"},
        {"free", 3200000000000},
        {"capacity", 900000000000},
        {"update", false},
        {"classic", ""}}},
      {{"--uninstall", "--plan"}, {}, {{"cfgs", "/etc/orvix"}, {"data", "/var/lib/orvix/data"}}},
      {{"--uninstall", "--plan"},
       {"ORVIX_SIM_MACHINE=fresh"},
       {{"cfgs", "/etc/orvix"}, {"data", ""}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    Ran ran = runSim(tc.args, tc.env);
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The plan has to be a single line, so that a caller can read it without looking for its end.
    ASSERT_EQ(ran.lines().size(), 1u);
    EXPECT_EQ(nlohmann::ordered_json::parse(ran.out), tc.plan);
  }
}

// The limits sit right beside accepted values: 899GB fails where the plan test passes 900GB, and
// 2TB is more than the 1.50 TB free in that folder.
TEST(SimCommandLine, RefusesFoldersAndCapacitiesAsTheHelperWould) {
  struct Case {
    std::string arg, message;
  } cases[] = {
      {"--capacity=2TB --data=/srv/small",
       "the space to offer, 2TB, is more than the 1.50 TB free in /srv/small"},
      {"--capacity=899GB", "the space to offer must be at least 900 GB"},
      {"--capacity=1,5TB", "--capacity: a number in GB or TB, like 1.5TB, not 1,5TB"},
      {"--capacity=1 TB", "--capacity: a number in GB or TB, like 1.5TB, not 1 TB"},
      {"--data=relative", "the data folder must be a full path, not relative"},
      {"--data=/srv/denied", "cannot write to /srv/denied: permission denied"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.arg);
    std::vector<std::string> args{"--install"};
    // An entry may hold two arguments, split where " --" begins: "--capacity=2TB
    // --data=/srv/small" gives two. "--capacity=1 TB" has a space but no second option, so it
    // stays one argument with the space in it.
    std::string first = tc.arg.substr(0, tc.arg.find(" --"));
    args.push_back(first);
    if (first.size() < tc.arg.size()) args.push_back(tc.arg.substr(first.size() + 1));
    args.push_back("--plan");
    Ran ran = runSim(args);
    EXPECT_EQ(ran.status, 1);
    // A refusal goes to standard error alone; nothing on standard output could be mistaken for a
    // plan.
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "orvix-helper: " + tc.message + "\n");
  }
}

// The progress lines of an install: each step opens with "run" and ends
// with its state, in order, then the result line.
struct Progress {
  std::vector<json> steps;  // the closing line of each step
  // Stays null if no result line was printed, which is how a failed install is recognised.
  json result;
  // Lines that are not JSON objects, kept apart from the progress.
  std::vector<std::string> said;
};

// A "run" line adds an entry and the closing line of the same step replaces it, so each step ends
// up with its final state. A step that was opened but not closed still says "run" and fails the
// callers' checks. The numbering is checked on the way: with two steps on the list, the next "run"
// must be step 3, and its closing line must be step 3 with the same text.
Progress fold(const Ran& ran) {
  Progress p;
  for (const std::string& line : ran.lines()) {
    json j = json::parse(line, nullptr, false);
    if (!j.is_object()) {
      p.said.push_back(line);
    } else if (j.contains("code")) {
      p.result = j;
    } else if (j["state"] == "run") {
      EXPECT_EQ(j["step"], p.steps.size() + 1) << line;
      p.steps.push_back(j);
    } else {
      EXPECT_EQ(j["step"], p.steps.size()) << line;
      EXPECT_EQ(j["what"], p.steps.back()["what"]) << line;
      p.steps.back() = j;
    }
  }
  return p;
}

// The desktop app adds a step, making 5 instead of 4. If that step alone fails, the install still
// ends with status 0 and the result carries the error; without the app, the same outcome has
// nothing to fail. A machine that has a node already gets no code.
TEST(SimCommandLine, InstallsWithStepsAndEndsAsTheOutcomeSays) {
  struct Case {
    std::string gui;
    std::vector<std::string> env;
    size_t of;
    bool code;
    std::string classic;
    bool guiError;
  } cases[] = {
      {"yes", {}, 5, true, "", false},
      {"no", {}, 4, true, "", false},
      {"yes", {"ORVIX_SIM_MACHINE=node"}, 5, false, "", false},
      {"yes", {"ORVIX_SIM_MACHINE=classic"}, 5, true, "1nQk8W3sJ7fK2pXv9dR4ZbT6", false},
      {"yes", {"ORVIX_SIM_OUTCOME=none"}, 5, false, "", false},
      {"yes", {"ORVIX_SIM_OUTCOME=gui_error"}, 5, true, "", true},
      {"no", {"ORVIX_SIM_OUTCOME=gui_error"}, 4, true, "", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.gui + ::testing::PrintToString(tc.env));
    Ran ran = runSim({"--install", "--capacity=1TB", "--json", "--gui=" + tc.gui}, tc.env);
    EXPECT_EQ(ran.status, 0) << ran.err;
    Progress p = fold(ran);
    ASSERT_EQ(p.steps.size(), tc.of);
    for (const json& step : p.steps) {
      EXPECT_EQ(step["of"], tc.of);
      // Found by its text and not by its number, so its place among the steps does not matter
      // here.
      bool appStep = step["what"] == "Installing the desktop app";
      EXPECT_EQ(step["state"], appStep && tc.guiError ? "failed" : "done");
    }
    EXPECT_TRUE(json::parse(ran.lines().back()).contains("code")) << "the result comes last";
    EXPECT_EQ(!p.result["code"].get<std::string>().empty(), tc.code);
    EXPECT_EQ(p.result["classic"], tc.classic);
    EXPECT_EQ(!p.result["gui_error"].get<std::string>().empty(), tc.guiError);
  }
}

// A folder or capacity that does not fit fails in step 1, before anything else is reported; a node
// that does not start fails in step 5. The same message style as in the plan test goes to standard
// error.
TEST(SimCommandLine, AFailedInstallStopsAtItsStepWithAMessage) {
  struct Case {
    std::vector<std::string> args, env;
    size_t failedAt;
    std::string message;
  } cases[] = {
      {{"--capacity=9TB"},
       {},
       1,
       "the space to offer, 9TB, is more than the 3.20 TB free in "
       "/var/lib/orvix/data"},
      {{"--data=/mnt/denied"}, {}, 1, "cannot write to /mnt/denied: permission denied"},
      {{}, {"ORVIX_SIM_OUTCOME=failed"}, 5, "the node did not start: port 28967 is in use"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.message);
    std::vector<std::string> args{"--install"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    args.insert(args.end(), {"--json", "--gui=yes"});
    Ran ran = runSim(args, tc.env);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "orvix-helper: " + tc.message + "\n");
    Progress p = fold(ran);
    // The failed step is the last one listed, so the count shows both where the install stopped
    // and that no later step began.
    ASSERT_EQ(p.steps.size(), tc.failedAt);
    EXPECT_EQ(p.steps.back()["state"], "failed");
    EXPECT_TRUE(p.result.is_null()) << "no result line after a failure";
  }
}

// What is not on the delete list is named as staying. On a fresh machine only the line about the
// settings is looked for, as its plan shows no data folder.
TEST(SimCommandLine, UninstallSaysWhatItRemoved) {
  struct Case {
    std::string list;
    std::vector<std::string> env;
    std::vector<std::string> says;
  } cases[] = {
      {"",
       {},
       {"The settings and the node's key stay in /etc/orvix",
        "The stored data stays in /var/lib/orvix/data"}},
      {"cfgs,data",
       {},
       {"Deleted the settings and the node's key in /etc/orvix",
        "Deleted the stored data in /var/lib/orvix/data"}},
      {"data", {"ORVIX_SIM_MACHINE=fresh"}, {"The settings and the node's key stay in /etc/orvix"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.list);
    Ran ran = runSim({"--uninstall", "--delete=" + tc.list}, tc.env);
    EXPECT_EQ(ran.status, 0) << ran.err;
    auto lines = ran.lines();
    // Uninstalling speaks in plain sentences, so no line may parse as JSON.
    for (const std::string& line : lines) EXPECT_FALSE(json::accept(line)) << line;
    for (const std::string& say : tc.says)
      EXPECT_NE(std::find(lines.begin(), lines.end(), say), lines.end()) << say;
    EXPECT_EQ(lines.back(), "Orvix Node is removed.");
  }

  Ran failed = runSim({"--uninstall", "--delete=cfgs"}, {"ORVIX_SIM_OUTCOME=failed"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err,
            "orvix-helper: the node service could not be removed: it is still running\n");
  // The words searched for end the success line, so a failed run must not claim that anything was
  // removed.
  EXPECT_EQ(failed.out.find("removed."), std::string::npos);
}

}  // namespace
}  // namespace orvix
