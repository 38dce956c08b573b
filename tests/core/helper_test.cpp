/*
 * Drives the page-facing routes of a Helper against a scripted HTTP server on a Unix socket, and
 * tests the parsing of status documents beside it. A request goes through ask into the handler,
 * which either answers it itself or forwards it to the socket, where RawHelper records the
 * exchange and plays a script. The Forwarding fixture starts with no server, so a test must create
 * one on its path before asking, unless the failure to connect is the subject.
 */
#include "core/helper.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "base/json.h"
#include "core/error_reply.h"
#include "core/helper_client.h"
#include "fixtures/page.h"
#include "fixtures/raw_helper.h"
#include "fixtures/scratch.h"

namespace orvix {
namespace {

using test::Exchange;
using test::httpReply;
using test::RawHelper;
using test::Script;

using test::ask;
using test::Page;

// Takes the place of the file server behind the routes: its 404 with "no file" shows that a
// request matched no route and fell through.
http::Handler noFiles() {
  return [](http::Request&, http::Response& res) {
    res.writeHeader(404);
    res.write("no file");
  };
}

std::string requestLine(const Exchange& ex) {
  return ex.head.substr(0, ex.head.find("\r\n"));
}

// Members are built in the order written and destroyed in reverse: the socket path needs the
// folder, the helper needs the path, and the handler comes from the helper.
class Forwarding : public ::testing::Test {
 protected:
  test::Scratch dir;
  std::string sock = dir / "api.sock";
  std::unique_ptr<Helper> helper = newHelper(sock, [](const std::string&) { return Status(); });
  http::Handler handler = helper->routes(noFiles());
};

// The fake answers as text/plain, yet the page must see application/json: the type is set on the
// way, not passed on. The move target is decoded and encoded anew, so %20 arrives as a plus sign,
// while a log's name moves from the path into the unit parameter.
TEST_F(Forwarding, EachRouteReachesItsHelperPath) {
  RawHelper fake(
      sock, [](const Exchange&) { return Script{httpReply(200, "{\"ok\":1}", "text/plain")}; });
  struct Case {
    std::string method, target, body, line;
  };
  const Case cases[] = {
      {"GET", "/api/status", "", "GET /v1/status HTTP/1.1"},
      {"GET", "/api/logs/helper", "", "GET /v1/logs?unit=helper&lines=200 HTTP/1.1"},
      {"POST", "/api/code", "", "POST /v1/code HTTP/1.1"},
      {"POST", "/api/check", "", "POST /v1/check HTTP/1.1"},
      {"POST", "/api/node/restart", "", "POST /v1/node/restart HTTP/1.1"},
      {"POST", "/api/move?to=C%3A%5CData%202", "", "POST /v1/move?to=C%3A%5CData+2 HTTP/1.1"},
      {"DELETE", "/api/move", "", "DELETE /v1/move HTTP/1.1"},
      {"POST", "/api/report", "TypeError: x is undefined", "POST /v1/report HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Page p = ask(handler, c.method, c.target, c.body);
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(p.type, "application/json");
    EXPECT_EQ(p.body, "{\"ok\":1}");
    Exchange ex = fake.seen().back();
    EXPECT_EQ(requestLine(ex), c.line);
    EXPECT_EQ(ex.body, c.body);
    EXPECT_NE(ex.head.find("\r\nHost: helper"), std::string::npos);
  }
}

// A folder is refused when it is empty, longer than 1024 bytes, or holds a line feed, carriage
// return or NUL, even percent-encoded. A GET on a node action is not refused by the route but
// falls through to the file handler.
TEST_F(Forwarding, RefusalsNeverReachTheHelper) {
  RawHelper fake(sock, [](const Exchange&) { return Script{httpReply(200, "{}")}; });
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  const std::string notFolder = "{\"error\":\"not a folder\",\"why\":\"\"}\n";
  const Case cases[] = {
      {"GET", "/api/logs/Node", 404, "{\"error\":\"node or helper\",\"why\":\"\"}\n"},
      {"POST", "/api/node/reboot", 404, "{\"error\":\"restart, stop or start\",\"why\":\"\"}\n"},
      {"POST", "/api/node/Start", 404, "{\"error\":\"restart, stop or start\",\"why\":\"\"}\n"},
      {"POST", "/api/move", 400, notFolder},
      {"POST", "/api/move?to=", 400, notFolder},
      {"POST", "/api/move?to=" + std::string(1025, 'a'), 400, notFolder},
      {"POST", "/api/move?to=a%0Ab", 400, notFolder},
      {"POST", "/api/move?to=a%0Db", 400, notFolder},
      {"POST", "/api/move?to=a%00b", 400, notFolder},
      {"GET", "/api/node/start", 404, "no file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Page p = ask(handler, c.method, c.target);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.body, c.body);
  }
  EXPECT_TRUE(fake.seen().empty());
  Page longest = ask(handler, "POST", "/api/move?to=" + std::string(1024, 'a'));
  EXPECT_EQ(longest.status, 200);
  EXPECT_EQ(fake.seen().size(), 1u);
}

TEST_F(Forwarding, HelperAnswersPassOrAreWorded) {
  struct Case {
    std::string name;
    Script script;
    int status;
    std::string body;
    // Set when the answer breaks off after its status has been passed on. The page then keeps
    // status 200 and the bytes that came, so this flag is what tells a cut answer from a whole
    // one.
    bool failed = false;
  };
  // One chunk of five bytes, {"par, without the closing zero chunk. With that chunk appended the
  // answer is whole; cut before the size line, it is a bare head, which must count as broken off
  // with an empty body.
  const std::string cutChunks =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"par\r\n";
  // A 503 passes with its body, but a 403 has its body replaced by the not_allowed wording, so the
  // helper's own text does not reach the page.
  const Case cases[] = {
      {"starting", {httpReply(503, "{\"error\":\"starting\"}")}, 503, "{\"error\":\"starting\"}"},
      {"refused user",
       {httpReply(403, "{\"error\":\"secret\"}")},
       403,
       "{\"error\":\"\",\"why\":\"not_allowed\"}\n"},
      {"no content", {"HTTP/1.1 204 No Content\r\n\r\n"}, 204, ""},
      {"whole in chunks", {cutChunks + "0\r\n\r\n"}, 200, "{\"par"},
      {"reset mid-body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"par", true},
       200,
       "{\"par",
       true},
      {"closed short of its length",
       {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"node\":{\"a\":", false, false, true},
       200,
       "{\"node\":{\"a\":",
       true},
      {"closed mid-chunks", {cutChunks, false, false, true}, 200, "{\"par", true},
      {"closed before the body",
       {cutChunks.substr(0, cutChunks.find("5\r\n")), false, false, true},
       200,
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHelper fake(sock, [&](const Exchange&) { return c.script; });
    Page p = ask(handler, "GET", "/api/status");
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.type, "application/json");
    EXPECT_EQ(p.body, c.body);
    EXPECT_EQ(p.failed, c.failed);
  }
}

TEST_F(Forwarding, CapsTheBodyAtFourMiB) {
  std::string big(5 << 20, 'x');
  // Marks the start of each 4096-byte block with a letter that moves on by one, a at 0, b at 4096,
  // back to a after 26 blocks, so a lost or swapped block shows in the comparison.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  // Four MiB is 4194304 bytes: an answer of exactly that size is complete, while the 5 MiB one
  // (5242880) loses its last 1048576 bytes.
  for (size_t size : {size_t{4194304}, big.size()}) {
    SCOPED_TRACE(size);
    RawHelper fake(sock,
                   [&](const Exchange&) { return Script{httpReply(200, big.substr(0, size))}; });
    Page p = ask(handler, "GET", "/api/status");
    EXPECT_EQ(p.status, 200);
    ASSERT_EQ(p.body.size(), 4194304u);
    EXPECT_EQ(p.body, big.substr(0, 4194304));
    EXPECT_EQ(p.failed, size > 4194304) << "only an answer past the cap is cut";
  }
}

TEST_F(Forwarding, DialFailuresAreWorded) {
  // Nothing at the path.
  Page none = ask(handler, "GET", "/api/status");
  EXPECT_EQ(none.status, 502);
  EXPECT_EQ(none.body, "{\"error\":\"\",\"why\":\"no_helper\"}\n");

  // A socket file that nobody listens on refuses the connection.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Page refused = ask(handler, "GET", "/api/status");
  ::close(fd);
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body, "{\"error\":\"\",\"why\":\"no_helper\"}\n");
}

TEST_F(Forwarding, ASocketTheUserMayNotOpenIsNotAllowed) {
  // The folder is opened to other users while the socket is left to its owner, so the refusal
  // comes from the socket's own mode.
  RawHelper fake(sock, [](const Exchange&) { return Script{httpReply(200, "{}")}; });
  ::chmod(sock.c_str(), 0600);
  ::chmod(dir.path().c_str(), 0755);
  // Root opens any socket, so the asking side runs as an unprivileged user.
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipefd[0]);
    // The group is changed first, as a process that has given up root may no longer change it. If
    // either step fails, the child exits without writing.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    Page p = ask(handler, "GET", "/api/status");
    std::string out = std::to_string(p.status) + " " + p.body;
    (void)!::write(pipefd[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  char buf[256];
  // The parent's write end is closed by now, so a child that ended without writing gives 0 here
  // instead of a wait without end. One read is enough for an answer this short.
  ssize_t n = ::read(pipefd[0], buf, sizeof buf);
  ::close(pipefd[0]);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, n), "502 {\"error\":\"\",\"why\":\"not_allowed\"}\n");
  EXPECT_TRUE(fake.seen().empty());
}

TEST_F(Forwarding, ASilentHelperTimesOut) {
  helper->c->timeout = std::chrono::milliseconds(300);
  RawHelper fake(sock, [](const Exchange&) { return Script{"", false, true}; });
  Page p = ask(handler, "GET", "/api/status");
  EXPECT_EQ(p.status, 502);
  auto reply = json::decodeFirst(p.body);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["why"], "no_helper");
  // A timeout has the same why as a failed dial but carries a text, which is searched instead of
  // compared whole because the rest of its wording is not fixed here.
  EXPECT_NE((*reply)["error"].get<std::string>().find("timed out"), std::string::npos);
}

TEST_F(Forwarding, AnAbandonedPageRequestCancelsTheForward) {
  RawHelper fake(sock, [](const Exchange&) { return Script{"", false, true}; });
  std::stop_source page;
  auto answer = std::async(
      std::launch::async, [&] { return ask(handler, "GET", "/api/status", "", page.get_token()); });
  while (fake.seen().empty()) std::this_thread::yield();
  // Sent after the fake has the request in hand, so the stop hits a forward in flight and not one
  // that has yet to begin.
  page.request_stop();
  Page p = answer.get();
  EXPECT_EQ(p.status, 502);
  // Tells the stop apart from the client's own timeout, which would also end in 502 with
  // no_helper.
  EXPECT_EQ(p.body.find("timed out"), std::string::npos);
  EXPECT_NE(p.body.find("no_helper"), std::string::npos);
}

TEST_F(Forwarding, AnAnswerThatIsNotHttpIsNoHelper) {
  RawHelper fake(sock, [](const Exchange&) { return Script{"hello there\r\n\r\n", true}; });
  Page p = ask(handler, "GET", "/api/status");
  EXPECT_EQ(p.status, 502);
  auto reply = json::decodeFirst(p.body);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["why"], "no_helper");
  EXPECT_NE((*reply)["error"], "");
}

TEST_F(Forwarding, AReportOverItsLimitFailsTheForward) {
  RawHelper fake(sock, [](const Exchange&) { return Script{"HTTP/1.1 204 No Content\r\n\r\n"}; });
  Page fits = ask(handler, "POST", "/api/report", std::string(16384, 'r'));
  EXPECT_EQ(fits.status, 204);
  EXPECT_EQ(fake.seen().back().body.size(), 16384u);
  Page over = ask(handler, "POST", "/api/report", std::string(16385, 'r'));
  EXPECT_EQ(over.status, 502);
  auto reply = json::decodeFirst(over.body);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["why"], "no_helper");
  EXPECT_NE((*reply)["error"], "");
}

// With 320 requests from 16 threads, at most 16 are under way at once. A connection count within
// that bound shows that connections are reused between requests.
TEST_F(Forwarding, ConcurrentRequestsShareConnections) {
  RawHelper fake(sock, [](const Exchange&) { return Script{httpReply(200, "{}")}; });
  constexpr int threads = 16, each = 20;
  std::vector<std::thread> pool;
  std::atomic<int> good{0};
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int i = 0; i < each; ++i) good += ask(handler, "GET", "/api/status").status == 200;
    });
  }
  for (auto& t : pool) t.join();
  EXPECT_EQ(good, threads * each);
  EXPECT_LE(fake.connections(), threads);
}

// The sockets this process holds: connections, and the wake-up pair that
// libcurl keeps beside each handle's connection.
int openSockets() {
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may close between the listing and the lookup; the error then gives an empty
    // path, which counts as no socket, instead of an exception.
    std::error_code ec;
    n += std::filesystem::read_symlink(fd.path(), ec).string().starts_with("socket:");
  }
  return n;
}

TEST_F(Forwarding, ConnectionsToAHelperThatDiedAreClosed) {
  helper->c->timeout = std::chrono::milliseconds(300);
  const int before = openSockets();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    {
      // Many pages at once fill the pool; some answers stall.
      std::atomic<int> asked{0};
      // The counter is declared before the server that uses it and so outlives it. Requests 5, 10,
      // 15 and so on get silence and run into the 300 ms timeout.
      RawHelper stalling(sock, [&](const Exchange&) {
        return ++asked % 5 ? Script{httpReply(200, "{}")} : Script{"", false, true};
      });
      std::vector<std::thread> pages;
      for (int t = 0; t < 24; ++t)
        pages.emplace_back([&] {
          for (int i = 0; i < 3; ++i) ask(handler, "GET", "/api/status");
        });
      for (auto& t : pages) t.join();
    }
    RawHelper restarted(sock, [](const Exchange&) { return Script{httpReply(200, "{}")}; });
    EXPECT_EQ(ask(handler, "GET", "/api/status").status, 200);
    // Three for the client, one accepted end per connection of the new server, and one for its
    // listening socket: with a single connection that allows 5 above the baseline.
    EXPECT_LE(openSockets() - before, 3 + restarted.connections() + 1)
        << "one handle's connection and wake-up pair, and the helper's own sockets";
  }
}

struct StateCase {
  std::string doc;
  std::optional<std::string> line;
  std::string busy;
};

// A wrong type in node, relay or updating refuses the document, while a missing or null node means
// not set up. An update under way replaces inactive in the line, but not set up stays.
TEST_F(Forwarding, TheTrayReadsThreeMembers) {
  const StateCase cases[] = {
      {R"({"updating":"node"})", "not set up", "node"},
      {R"({"node":null,"updating":""})", "not set up", ""},
      {R"({"node":{"state":"active"},"relay":{"online":true},"updating":""})", "running, online",
       ""},
      {R"({"node":{"state":"activating"},"relay":{"online":false}})", "activating", ""},
      {R"({"node":{"state":"failed"}})", "failed", ""},
      {R"({"node":{"state":"inactive"},"updating":"node"})", "updating node", "node"},
      {R"({"node":{"state":"active"},"relay":{"online":"yes"}})", std::nullopt, "keep"},
      {R"({"node":"x"})", std::nullopt, "keep"},
      {R"({"updating":5})", std::nullopt, "keep"},
      {"not json", std::nullopt, "keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    // Preset so that a refused read, which must leave the old value, differs from one that stored
    // an empty string.
    helper->busy.store(std::make_shared<const std::string>("keep"));
    RawHelper fake(sock, [&](const Exchange&) { return Script{httpReply(200, c.doc)}; });
    auto got = helper->status();
    EXPECT_EQ(got ? std::optional(got->line) : std::nullopt, c.line);
    EXPECT_EQ(*helper->busy.load(), c.busy);
  }
  RawHelper starting(sock, [](const Exchange&) { return Script{httpReply(503, "{}")}; });
  EXPECT_EQ(helper->status(), std::nullopt);
}

TEST(TrayStatus, ReadsWhatTheLookAndNoticesNeedWithoutCostingTheLine) {
  auto full = trayStatus(R"({"node":{"state":"active"},"updating":"",
    "relay":{"online":false,"stats":{"state":"vetting"}},
    "problems":[{"code":"disk_full","detail":"12 GB left"},{"code":"clock_off"}],
    "move":{"phase":"done","to":"/mnt/big","error":"","left":["a.log","b.bak"]}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->line, "running");
  EXPECT_TRUE(full->hasNode);
  EXPECT_EQ(full->state, "active");
  EXPECT_FALSE(full->online);
  EXPECT_TRUE(full->inAccount) << "known to the network past pending";
  ASSERT_EQ(full->problems.size(), 2u);
  EXPECT_EQ(full->problems[0].code, "disk_full");
  EXPECT_EQ(full->problems[0].detail, "12 GB left");
  EXPECT_EQ(full->problems[1].detail, "");
  ASSERT_TRUE(full->move);
  EXPECT_EQ(full->move->phase, "done");
  EXPECT_EQ(full->move->to, "/mnt/big");
  EXPECT_EQ(full->move->left, (std::vector<std::string>{"a.log", "b.bak"}));

  struct Case {
    const char* doc;
    bool inAccount;
  };
  // Being online is enough. Offline, it depends on stats: null or a pending state means not in the
  // account, while an object without a state counts as in it.
  const Case accounts[] = {
      {R"({"node":{"state":"active"},"relay":{"online":true}})", true},
      {R"({"node":{"state":"active"},"relay":{"online":false,"stats":null}})", false},
      {R"({"node":{"state":"active"},"relay":{"online":false,"stats":{"state":"pending"}}})",
       false},
      {R"({"node":{"state":"active"},"relay":{"online":false,"stats":{}}})", true},
  };
  for (const auto& c : accounts) EXPECT_EQ(trayStatus(c.doc)->inAccount, c.inAccount) << c.doc;

  // Wrong types in these extra members cost just the member: a problem without a text code is left
  // out, and a move may be absent or empty, but the line must still come out.
  const char* faulty[] = {
      R"({"node":{"state":"active"},"problems":"disk_full","move":"done"})",
      R"({"node":{"state":"active"},"problems":[7,{"code":5},{"detail":"x"}],"move":{"phase":1}})",
      R"({"node":{"state":"active"},"relay":{"stats":[]},"move":{"left":"a.log"}})",
  };
  for (const char* doc : faulty) {
    SCOPED_TRACE(doc);
    auto got = trayStatus(doc);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->line, "running");
    EXPECT_TRUE(got->problems.empty());
    EXPECT_TRUE(!got->move || (got->move->phase.empty() && got->move->left.empty()));
  }
}

// A document nested far deeper than a status is no status: read whole, four
// MiB of brackets cost hundreds of MiB at every tick of the tray.
TEST(StatusDocument, NestingDeeperThanAStatusIsNoStatus) {
  // The members that get read stand before the nesting, so a reader that stopped once it had them
  // would accept the document; the depth must count all the same.
  auto nested = [](size_t depth) {
    return R"({"node":{"state":"active"},"relay":{"online":true},"helper":{"serial":5},"x":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // The document itself is one level.
  EXPECT_TRUE(trayStatus(nested(63)));
  EXPECT_EQ(helperSerial(nested(63)), 5);
  // With the document's own level, 63 brackets make 64 levels, which is accepted; 64 make 65, the
  // first depth refused.
  for (size_t depth : {64, 100000}) {
    SCOPED_TRACE(depth);
    EXPECT_FALSE(trayStatus(nested(depth)));
    EXPECT_FALSE(helperSerial(nested(depth)));
  }
  EXPECT_FALSE(trayStatus(std::string(4 << 20, '[')));
}

// A missing object or member reads as 0, but a serial of the wrong type, text or a fraction, gives
// no value at all.
TEST_F(Forwarding, TheSerialComesFromTheHelperObject) {
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {R"({"helper":{"serial":118}})", 118},
      {R"({"node":null})", 0},
      {R"({"helper":{}})", 0},
      {R"({"helper":{"serial":"118"}})", std::nullopt},
      {R"({"helper":{"serial":1.5}})", std::nullopt},
  };
  for (const auto& [doc, want] : cases) {
    SCOPED_TRACE(doc);
    RawHelper fake(sock, [&](const Exchange&) { return Script{httpReply(200, doc)}; });
    EXPECT_EQ(helper->serial(), want);
  }
  EXPECT_EQ(helper->serial(), std::nullopt);  // no helper at all
}

TEST_F(Forwarding, TheAppReplyShowsWhatTheTrayLastRead) {
  Page before = ask(handler, "GET", "/api/app");
  EXPECT_EQ(before.body, "{\"serial\":0,\"update\":false,\"updating\":\"\"}\n");
  RawHelper fake(sock,
                 [](const Exchange&) { return Script{httpReply(200, R"({"updating":"node"})")}; });
  ASSERT_TRUE(helper->status());
  Page after = ask(handler, "GET", "/api/app");
  EXPECT_EQ(after.body, "{\"serial\":0,\"update\":false,\"updating\":\"node\"}\n");
}

TEST(FolderRoute, AsksTheDialogAndWordsItsEnd) {
  auto helper = newHelper("/nonexistent", [](const std::string&) { return Status(); });
  auto h = helper->routes(noFiles());
  Page none = ask(h, "POST", "/api/folder", "{}");
  EXPECT_EQ(none.status, 501);
  EXPECT_EQ(none.body, "{\"error\":\"no folder dialog here\",\"why\":\"\"}\n");

  std::string startedAt = "unset";
  helper->pick = [&](const std::string& start) -> Result<std::string> {
    startedAt = start;
    if (start == "cancel") return Error{"cancelled by user"};
    return std::string("/data/<new>");
  };
  // A body that gives no usable start is not refused: the dialog opens with an empty one. That
  // goes for no body, bad JSON, a number, and a start of 2000 characters.
  const std::pair<std::string, std::string> starts[] = {
      {R"({"start":"/srv","other":1})", "/srv"},
      {"", ""},
      {"not json", ""},
      {R"({"start":7})", ""},
      {"{\"start\":\"" + std::string(2000, 'a') + "\"}", ""},
  };
  for (const auto& [body, want] : starts) {
    Page p = ask(h, "POST", "/api/folder", body);
    EXPECT_EQ(startedAt, want) << body;
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(p.body, "{\"path\":\"/data/\\u003cnew\\u003e\"}\n");
  }
  Page cancelled = ask(h, "POST", "/api/folder", R"({"start":"cancel"})");
  EXPECT_EQ(cancelled.status, 500);
  EXPECT_EQ(cancelled.body, "{\"error\":\"cancelled by user\",\"why\":\"\"}\n");
}

TEST(MigrationRoute, OpensTheSiteOrSaysWhyNot) {
  std::string opened;
  // Captured by reference: success at first, and the later assignment makes the same callback
  // fail.
  Status fails;
  auto helper = newHelper("/nonexistent", [&](const std::string& url) {
    opened = url;
    return fails;
  });
  auto h = helper->routes(noFiles());
  Page ok = ask(h, "POST", "/api/dashboard");
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.body, "");
  EXPECT_EQ(opened, "https://migrate.orvix.example/");
  fails = Error{"no browser"};
  Page bad = ask(h, "POST", "/api/dashboard");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body, "{\"error\":\"no browser\",\"why\":\"\"}\n");
}

// Lines are trimmed before the prefix is looked for, and the prefix includes its blank:
// "orvix-helper: " loses that blank to the trimming and so stays as "orvix-helper:". Output with
// nothing but blanks falls back to the text of the error.
TEST(HelperErr, TakesTheLastLineWithoutThePrefix) {
  const Error exit1{"exit status 1"};
  const std::pair<std::string, std::string> cases[] = {
      {"warming up\norvix-helper: the disk is full\n", "the disk is full"},
      {"orvix-helper:the disk is full", "orvix-helper:the disk is full"},
      {"first\n  second line  \n\n \t\n", "second line"},
      {"", "exit status 1"},
      {" \n\t\n", "exit status 1"},
      {"orvix-helper: ", "orvix-helper:"},
  };
  for (const auto& [out, want] : cases) EXPECT_EQ(helperErr(out, exit1), want) << out;
}

TEST(Plain, WritesTheErrorReply) {
  http::RecordedResponse res;
  // The third argument is why and the fourth is the error text, the reverse of their order in the
  // JSON.
  plain(res, 409, "", "a <b> & c");
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  EXPECT_EQ(res.body, "{\"error\":\"a \\u003cb\\u003e \\u0026 c\",\"why\":\"\"}\n");
}

}  // namespace
}  // namespace orvix
