/*
 * Tries the HTTP layer without a socket: a request is built in memory, handed to a router or file
 * server, and the answer read back from a RecordedResponse. That recorder is itself put to the
 * test first, for its cap, cancellation and failure, since the routing and file checks rest on it.
 * The rest covers status phrases, query decoding and escaping, and reading a body up to a limit.
 * The tables are walked in loops that name the failing case.
 */
#include "base/http.h"

#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace orvix::http {
namespace {

Request makeRequest(std::string method, std::string path, std::string query = "") {
  Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.query = std::move(query);
  req.body = std::make_unique<StringBody>("");
  return req;
}

// A router whose handlers write which route took the request and its params.
Router namingRouter() {
  Router r;
  // Each handler holds its own copy of the name, as the parameter is gone by the time a request
  // comes.
  auto name = [](std::string n) {
    return [n](Request& req, Response& res) {
      std::string text = n;
      for (const auto& [k, v] : req.params) text += " " + k + "=" + v;
      res.write(text);
    };
  };
  r.handle("GET /api/logs/{unit}", name("logs"));
  r.handle("POST /api/node/{verb}", name("node"));
  r.handle("POST /api/move", name("move"));
  r.handle("DELETE /api/move", name("unmove"));
  // Takes GET and HEAD on whatever path the routes above leave, so a GET for /api/node/start lands
  // here though that path is registered for POST.
  r.handle("GET /", name("files"));
  return r;
}

// What a capped recording keeps of pieces written one after another.
TEST(RecordedResponse, KeepsNoMoreThanItsCapAndEndsTheAnswerThere) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    size_t cap;
    bool cancelled;
    std::string body;
    bool failed;
    std::vector<bool> taken;  // what each write returned
  };
  // Past a cap of 8, abcd fills four bytes, efghij is cut to efgh and its write returns false, and
  // k is refused. Reaching the cap exactly is no failure, and a cancelled answer refuses writes
  // without being marked as failed.
  const Case cases[] = {
      {"UnderTheCap", {"abc", "def"}, 8, false, "abcdef", false, {true, true}},
      {"ToTheCap", {"abcd", "efgh"}, 8, false, "abcdefgh", false, {true, true}},
      {"PastTheCap", {"abcd", "efghij", "k"}, 8, false, "abcdefgh", true, {true, false, false}},
      {"Uncapped",
       {std::string(1 << 20, 'x'), "y"},
       std::string::npos,
       false,
       std::string(1 << 20, 'x') + "y",
       false,
       {true, true}},
      {"Cancelled", {"abc"}, 8, true, "", false, {false}},
  };
  for (const auto& c : cases) {
    std::stop_source stop;
    if (c.cancelled) stop.request_stop();
    RecordedResponse res(c.cap, stop.get_token());
    std::vector<bool> taken;
    for (const auto& piece : c.pieces) taken.push_back(res.write(piece));
    EXPECT_EQ(res.body, c.body) << c.name;
    EXPECT_EQ(res.failed, c.failed) << c.name;
    EXPECT_EQ(taken, c.taken) << c.name;
    // Nothing sets a status here: 200 is the default, and a failure leaves it as it was.
    EXPECT_EQ(res.status, 200) << c.name;
  }
}

TEST(RecordedResponse, WritesNothingOnceFailed) {
  RecordedResponse res;
  res.writeHeader(200);
  EXPECT_TRUE(res.write("part"));
  res.fail();
  EXPECT_FALSE(res.write("more"));
  EXPECT_EQ(res.body, "part");
  EXPECT_TRUE(res.failed);
}

// The phrases both transports write: the development server's status line
// and the web view's answers.
TEST(StatusPhrase, NamesEveryStatusTheProgramAnswers) {
  const std::pair<int, const char*> cases[] = {
      {200, "OK"},
      {204, "No Content"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {409, "Conflict"},
      {413, "Content Too Large"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {299, ""},
  };
  // 299 has no phrase and must give an empty string, not a null pointer, which EXPECT_STREQ would
  // tell apart.
  for (const auto& [status, phrase] : cases) EXPECT_STREQ(statusPhrase(status), phrase) << status;
}

TEST(Router, RoutesByMethodAndPath) {
  struct Case {
    std::string method, path;
    int status;
    std::string body, allow;
  };
  // GET / matches any path, so a method refused on /api/move is answered with GET and HEAD in
  // Allow beside the path's own DELETE and POST. A HEAD runs the GET handler, and its text is
  // still recorded.
  const Case cases[] = {
      {"GET", "/api/logs/node", 200, "logs unit=node", ""},
      {"HEAD", "/api/logs/helper", 200, "logs unit=helper", ""},
      {"GET", "/api/logs/a b", 200, "logs unit=a b", ""},
      {"GET", "/api/logs/", 200, "files", ""},  // a wildcard takes no empty segment
      {"GET", "/api/logs/node/x", 200, "files", ""},
      {"POST", "/api/node/start", 200, "node verb=start", ""},
      {"GET", "/api/node/start", 200, "files", ""},
      {"DELETE", "/api/move", 200, "unmove", ""},
      {"PUT", "/api/move", 405, "", "DELETE, GET, HEAD, POST"},
      {"POST", "/index.html", 405, "", "GET, HEAD"},
  };
  Router r = namingRouter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Request req = makeRequest(c.method, c.path);
    RecordedResponse res;
    r(req, res);
    EXPECT_EQ(res.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(res.body, c.body);
    }
    EXPECT_EQ(res.header("Allow"), c.allow);
  }
}

TEST(Router, WithoutFallThroughAnUnknownPathIsNotFound) {
  Router r;
  r.handle("GET /api/app", [](Request&, Response& res) { res.write("app"); });
  Request req = makeRequest("GET", "/nothing");
  RecordedResponse res;
  r(req, res);
  EXPECT_EQ(res.status, 404);
}

TEST(Query, FirstValueDecoded) {
  struct Case {
    std::string query, key, want;
  };
  // Keys are decoded before they are compared, so t%6F matches to. The first pair whose value
  // decodes wins: %zz is passed over for ok. A key without a value and a missing key both give an
  // empty string.
  const Case cases[] = {
      {"to=C%3A%5CData+2", "to", "C:\\Data 2"},
      {"a=1&to=x&to=y", "to", "x"},
      {"to", "to", ""},
      {"", "to", ""},
      {"t%6F=z", "to", "z"},
      {"to=%zz&to=ok", "to", "ok"},
  };
  for (const auto& c : cases) {
    Request req = makeRequest("GET", "/", c.query);
    EXPECT_EQ(req.queryValue(c.key), c.want) << c.query;
  }
}

TEST(Query, EscapesAllButUnreservedBytes) {
  EXPECT_EQ(escapeQuery("C:\\Data 2"), "C%3A%5CData+2");
  EXPECT_EQ(escapeQuery("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(escapeQuery("\xc3\xa9/+&="), "%C3%A9%2F%2B%26%3D");
}

TEST(Unescape, RefusesBrokenEscapes) {
  EXPECT_EQ(unescape("%41%2f", false), std::optional<std::string>("A/"));
  // False keeps the plus sign; broken escapes are refused with either value of the flag.
  EXPECT_EQ(unescape("a+b", false), std::optional<std::string>("a+b"));
  EXPECT_FALSE(unescape("%4", false));
  EXPECT_FALSE(unescape("%", true));
  EXPECT_FALSE(unescape("%g1", true));
}

TEST(ReadBody, StopsAtTheLimit) {
  StringBody exact(std::string(1024, 'x'));
  auto a = readBody(exact, 1024);
  EXPECT_EQ(a.error, ReadError::none);
  EXPECT_EQ(a.data.size(), 1024u);
  // One byte over: the error is set, yet the first 1024 bytes are still handed back.
  StringBody over(std::string(1025, 'x'));
  auto b = readBody(over, 1024);
  EXPECT_EQ(b.error, ReadError::tooLarge);
  EXPECT_EQ(b.data.size(), 1024u);
}

TEST(FileServer, ServesTheAssetsAndNothingElse) {
  Files files{{"index.html", "<!doctype html>"}, {"app.css", "body{}"}, {"tray.png", "\x89PNG"}};
  Handler serve = fileServer(files);
  struct Case {
    std::string method, path;
    int status;
    std::string type, body;
  };
  // The slash stands for index.html, and other paths must name an asset exactly: dots are not
  // resolved and folders not stripped. HEAD keeps the type but sends no body.
  const Case cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"GET", "/app.css", 200, "text/css; charset=utf-8", "body{}"},
      {"HEAD", "/tray.png", 200, "image/png", ""},
      {"GET", "/missing.js", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/../index.html", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/assets/index.html", 404, "text/plain; charset=utf-8", "404 page not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Request req = makeRequest(c.method, c.path);
    RecordedResponse res;
    serve(req, res);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("Content-Type"), c.type);
    EXPECT_EQ(res.body, c.body);
  }
}

}  // namespace
}  // namespace orvix::http
