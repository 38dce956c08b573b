/*
 * Drives an HTTP server inside the test process, over a Unix socket and over loopback TCP. Raw
 * byte clients check the framing of answers exactly, and libcurl serves as an independent peer
 * that reuses connections and reports broken transfers. A fixture test first calls start() with a
 * handler, since nothing listens before that, then connects to the shared socket path and reads
 * answers in the order of its requests. Bytes received beyond one answer wait in the client's
 * buffer for the next read. Where timing matters, a gate holds the handler until the test releases
 * it or the server cancels the request.
 */
#include "devhttp.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>

namespace orvix::devhttp {
namespace {

class TempDir {
 public:
  // mkdtemp() overwrites the X's in place, so the template has to be a writable array and not a
  // string literal.
  TempDir() {
    char tmpl[] = "/tmp/orvix-devhttp-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  // Takes whatever is still inside along with the directory, such as a socket file a test left
  // behind.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct Answer {
  // Stays 0 when the connection ends before a status line came, so a comparison with a real status
  // fails.
  int status = 0;
  std::string head;
  std::string body;
};

// A client that writes raw bytes and reads answers as they are framed.
class Client {
 public:
  // The outcome of connect() is kept instead of asserted, because one test expects the connection
  // to be refused. The address starts zeroed and at most one byte less than its size is copied, so
  // the path stays terminated.
  explicit Client(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // Port and address go in network byte order, hence htons() and htonl().
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }

  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test program. The assertion leaves only this method, so the calling test
    // goes on after a failure.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Shuts the connection down but keeps the descriptor, which the destructor still has to close
  // exactly once.
  void hangUp() { ::shutdown(fd_, SHUT_RDWR); }

  // One answer; bodyless for HEAD, 204 and 304.
  Answer read(bool bodyless = false) {
    Answer a;
    a.head = until("\r\n\r\n");
    // In "HTTP/1.1 200 OK" the version and its space take 9 characters, so the status is the three
    // from index 9.
    if (a.head.size() > 12) a.status = std::stoi(a.head.substr(9, 3));
    if (bodyless) return a;
    // The header is matched with the exact spelling and case given here, which the server's
    // answers therefore have to use.
    if (has(a.head, "Transfer-Encoding: chunked")) {
      for (;;) {
        // Chunk sizes are hexadecimal. If the connection ends here, until() returns an empty
        // string and stoul() throws, so a cut answer ends the test instead of looping.
        size_t size = std::stoul(until("\r\n"), nullptr, 16);
        if (size == 0) {
          // Eats the empty line that closes a chunked body, so that the buffer starts at the next
          // answer.
          until("\r\n");
          break;
        }
        a.body += take(size);
        // The line end after a chunk's data is not counted in its size.
        until("\r\n");
      }
    } else if (auto at = a.head.find("Content-Length: "); at != std::string::npos) {
      // 16 is the length of the searched text itself; stoul() stops at the carriage return after
      // the digits.
      a.body = take(std::stoul(a.head.substr(at + 16)));
    } else {
      // With neither framing header, only the end of the connection marks the end of the body.
      // This blocks for as long as the server keeps the connection open.
      a.body = rest();
    }
    return a;
  }

  // Bytes up to the end of the connection.
  std::string rest() {
    // Starts with what earlier reads left over, then empties the buffer after each receive so that
    // no byte is added twice.
    std::string out = std::exchange(buf_, "");
    while (fill()) out += std::exchange(buf_, "");
    return out;
  }

  // Bytes up to and without the marker.
  std::string until(std::string_view marker) {
    // The search starts over after each receive, because a marker may arrive split between two of
    // them. If the connection ends first, the result is all that was left, without a sign that the
    // marker is missing.
    size_t at;
    while ((at = buf_.find(marker)) == std::string::npos)
      if (!fill()) return std::exchange(buf_, "");
    std::string out = buf_.substr(0, at);
    buf_.erase(0, at + marker.size());
    return out;
  }

  // Returns fewer than n bytes if the connection ends early; the comparison in the test then
  // fails.
  std::string take(size_t n) {
    while (buf_.size() < n && fill()) {
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, out.size());
    return out;
  }

  static bool has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
  }

 private:
  // Blocks until something arrives. An orderly end (0) and an error (-1) both count as the end of
  // the connection.
  bool fill() {
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  // Received but not yet consumed. It outlives a single read, because one receive may bring the
  // end of one answer and the start of the next.
  std::string buf_;
};

// Answers with what it was asked: "METHOD path ?query body".
void echo(http::Request& req, http::Response& res) {
  // The bound passed, 1 << 24, is 16,777,216, far above the 300,000 bytes that the largest upload
  // here sends. A read error shows up as "<broken>" in an otherwise normal answer, so tests can
  // tell it from an empty body.
  auto body = http::readBody(*req.body, 1 << 24);
  res.setHeader("Content-Type", "text/plain");
  res.write(req.method + " " + req.path + " ?" + req.query + " " +
            (body.error == http::ReadError::none ? body.data : "<broken>"));
}

class Serving : public ::testing::Test {
 protected:
  void start(http::Handler handler) {
    // The descriptor goes to the Server and is not closed here. If listening fails, the assertion
    // leaves only this method and server stays null.
    auto fd = listenUnix(sock);
    ASSERT_TRUE(fd.ok()) << fd.error().text;
    server = std::make_unique<Server>(fd.value(), std::move(handler));
  }

  // The order of these members matters: sock is built from dir, and destruction runs backwards, so
  // the server is gone before its directory is deleted.
  TempDir dir;
  std::string sock = dir / "api.sock";
  std::unique_ptr<Server> server;
};

// The expected bodies show that the path is decoded while the query stays as sent: "/a%20b/c"
// becomes "/a b/c" but "%41" remains. The space at the end comes from echo(), before an empty
// body.
TEST_F(Serving, KeepsTheConnectionForRequestsInTurn) {
  start(echo);
  Client c(sock);
  ASSERT_TRUE(c.connected());
  // Both requests in one write: the second must start where the first ended.
  c.send(
      "GET /a%20b/c?x=1&y=%41 HTTP/1.1\r\nHost: helper\r\n\r\n"
      "POST /v1/report HTTP/1.1\r\nHost: helper\r\nContent-Length: 5\r\n\r\nhello");
  Answer first = c.read();
  Answer second = c.read();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "GET /a b/c ?x=1&y=%41 ");
  EXPECT_TRUE(Client::has(first.head, "Content-Type: text/plain"));
  EXPECT_EQ(second.body, "POST /v1/report ? hello");

  c.send("GET /third HTTP/1.1\r\nConnection: close\r\n\r\n");
  Answer third = c.read();
  EXPECT_EQ(third.body, "GET /third ? ");
  EXPECT_TRUE(Client::has(third.head, "Connection: close"));
  // rest() returns only when the connection ends, so this checks that the server really closes it
  // and sends nothing more.
  EXPECT_EQ(c.rest(), "");
}

// In the chunked case 5 bytes "hello" and 6 bytes " world" make the same 11 byte body as the case
// with a length; the chunk extension and the trailer leave no trace in it. "zz" is no hexadecimal
// size, which makes readBody() report an error.
TEST_F(Serving, ReadsRequestBodiesByLengthAndInChunks) {
  start(echo);
  struct Case {
    std::string name, request, body;
  } cases[] = {
      {"length", "POST /p HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world", "hello world"},
      {"chunks",
       "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n",
       "hello world"},
      {"no body", "POST /p HTTP/1.1\r\n\r\n", ""},
      {"empty chunked", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ""},
      {"broken chunk", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "<broken>"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh connection for each case, so that the broken chunk cannot disturb the framing of
    // another.
    Client c(sock);
    c.send(tc.request);
    EXPECT_EQ(c.read().body, "POST /p ? " + tc.body);
  }
}

// Malformed requests get 400, a transfer coding that the server does not handle gets 501, and a
// head with a 70,000 byte field gets 431.
TEST_F(Serving, RefusesRequestsItCannotRead) {
  start(echo);
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"NONSENSE\r\n\r\n", 400},
      {"GET /x HTTP/2.0\r\n\r\n", 400},
      {"GET x HTTP/1.1\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: many\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431},
  };
  for (const Case& tc : cases) {
    // Cut to 40 characters, so that a failure does not print the 70,000 byte header.
    SCOPED_TRACE(tc.request.substr(0, 40));
    Client c(sock);
    c.send(tc.request);
    Answer a = c.read();
    EXPECT_EQ(a.status, tc.status);
    // After a request that cannot be read, nobody knows where the next one would start, so the
    // connection cannot be kept.
    EXPECT_TRUE(Client::has(a.head, "Connection: close"));
  }
}

// Hands each request's control to the test: the handler writes, then waits.
struct Gate {
  std::mutex mu;
  // The _any variant is needed because std::condition_variable has no wait that takes a stop
  // token.
  std::condition_variable_any cv;
  bool open = false;
  // Can be set once only; a second set_value() would throw, so a gate that uses it serves a single
  // request.
  std::promise<bool> ended;  // whether the request was cancelled

  void release() {
    // Setting the flag under the mutex keeps a waiter from missing it between checking the flag
    // and going to sleep.
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  // Waits for release() or the cancel; true when cancelled.
  bool wait(std::stop_token cancel) {
    std::unique_lock lock(mu);
    // The wait returns the value of the predicate, so false means that a stop was requested while
    // the gate was still closed. If the gate is open, the result counts as not cancelled even if a
    // stop came too. A stop requested before the call ends the wait at once.
    return !cv.wait(lock, cancel, [this] { return open; });
  }
};

// On the wire the body is "6", "first ", "6", "second", "0", each followed by a line end, plus the
// closing empty line. Both pieces are 6 bytes long. Everything up to "first " is read before
// release(); a server that held output back until the handler returned would make the test hang
// there.
TEST_F(Serving, StreamsTheAnswerAsTheHandlerWritesIt) {
  Gate gate;
  start([&](http::Request& req, http::Response& res) {
    res.setHeader("Content-Type", "text/plain");
    res.writeHeader(202);
    res.write("first ");
    gate.wait(req.cancel);
    res.write("second");
  });
  Client c(sock);
  c.send("GET /stream HTTP/1.1\r\n\r\n");
  // The first piece arrives while the handler still holds the second.
  std::string head = c.until("\r\n\r\n");
  EXPECT_TRUE(Client::has(head, "HTTP/1.1 202 Accepted"));
  EXPECT_TRUE(Client::has(head, "Transfer-Encoding: chunked"));
  EXPECT_EQ(c.until("\r\n"), "6");
  EXPECT_EQ(c.take(6), "first ");
  gate.release();
  EXPECT_EQ(c.until("\r\n"), "");
  EXPECT_EQ(c.until("\r\n"), "6");
  EXPECT_EQ(c.take(6), "second");
  EXPECT_EQ(c.until("\r\n"), "");
  // The last chunk is "0" and an empty line, so the text before the double line end is just "0".
  EXPECT_EQ(c.until("\r\n\r\n"), "0");
}

// Without a length from the handler, a GET answer is chunked; with one, it is sent by that length.
// HEAD and 204 carry neither a body nor a Transfer-Encoding header.
TEST_F(Serving, SendsNoBodyForHeadAnd204AndKeepsFraming) {
  start([](http::Request& req, http::Response& res) {
    if (req.path == "/none") {
      res.writeHeader(204);
      return;
    }
    if (req.path == "/sized") res.setHeader("Content-Length", "5");
    res.write("hello");
  });
  struct Case {
    std::string request, notInHead;
    bool bodyless;
    std::string body;
  } cases[] = {
      {"HEAD /any HTTP/1.1\r\n\r\n", "Transfer-Encoding", true, ""},
      {"GET /none HTTP/1.1\r\n\r\n", "Transfer-Encoding", true, ""},
      {"GET /sized HTTP/1.1\r\n\r\n", "Transfer-Encoding", false, "hello"},
      {"GET /any HTTP/1.1\r\n\r\n", "Content-Length", false, "hello"},
  };
  // One connection for all cases: a stray body byte after a bodyless answer would be taken for the
  // start of the next head.
  Client c(sock);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.request);
    c.send(tc.request);
    Answer a = c.read(tc.bodyless);
    EXPECT_FALSE(Client::has(a.head, tc.notInHead));
    EXPECT_EQ(a.body, tc.body);
  }
  // Had a bodyless answer carried bytes, they would stand before this answer.
  c.send("GET /last HTTP/1.1\r\n\r\n");
  EXPECT_EQ(c.read().status, 200);
}

// HTTP/1.0 has no chunked coding, so the body must arrive without it. Closing is the default
// there, with no Connection header from the client.
TEST_F(Serving, AnswersHttp10WithoutChunksAndCloses) {
  start(echo);
  Client c(sock);
  c.send("GET /old HTTP/1.0\r\n\r\n");
  Answer a = c.read();
  EXPECT_TRUE(Client::has(a.head, "HTTP/1.0 200"));
  EXPECT_FALSE(Client::has(a.head, "chunked"));
  EXPECT_EQ(a.body, "GET /old ? ");
}

TEST_F(Serving, AHandlerThatWritesNothingAnswers200Empty) {
  start([](http::Request&, http::Response&) {});
  Client c(sock);
  c.send("GET / HTTP/1.1\r\n\r\n");
  Answer a = c.read();
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(Client::has(a.head, "Content-Length: 0"));
}

// It does not matter whether the hang-up comes before or during the wait, since Gate::wait() also
// sees a stop that was requested earlier.
TEST_F(Serving, PeerHangingUpCancelsTheRunningHandler) {
  Gate gate;
  start([&](http::Request& req, http::Response&) { gate.ended.set_value(gate.wait(req.cancel)); });
  auto ended = gate.ended.get_future();
  Client c(sock);
  c.send("GET /wait HTTP/1.1\r\n\r\n");
  c.hangUp();
  // Limits the wait, so that a cancel that does not come fails the test instead of blocking it. A
  // working server ends it much sooner.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(ended.get());
}

TEST_F(Serving, StoppingCancelsRunningHandlersAndJoinsThem) {
  Gate gate;
  std::promise<void> inside;
  start([&](http::Request& req, http::Response&) {
    inside.set_value();
    gate.ended.set_value(gate.wait(req.cancel));
  });
  auto ended = gate.ended.get_future();
  Client c(sock);
  c.send("GET /wait HTTP/1.1\r\n\r\n");
  // Makes sure that the handler is running before the server goes away; otherwise the request
  // might never reach it and the check below would prove nothing.
  inside.get_future().wait();
  server.reset();
  // The server is gone only once the handler has ended.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(ended.get());
  EXPECT_FALSE(Client(sock).connected());
}

// Binding and closing leaves a socket file with nobody behind it, as a crashed server would.
// start() has to take over that path, while a second listenUnix() on the now served path must fail
// with EADDRINUSE.
TEST_F(Serving, ReplacesAStaleSocketButNotALiveOne) {
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(stale);

  start(echo);
  Client c(sock);
  c.send("GET /alive HTTP/1.1\r\n\r\n");
  EXPECT_EQ(c.read().body, "GET /alive ? ");

  auto second = listenUnix(sock);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().sys, EADDRINUSE);
}

TEST(Listen, ReportsTheSystemsReason) {
  auto missing = listenUnix("/nonexistent-dir/api.sock");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().sys, ENOENT);
  EXPECT_NE(missing.error().text.find(std::strerror(ENOENT)), std::string::npos);

  // Port 0 lets the system pick a free port, so the test depends on no fixed number. boundPort()
  // tells which one it was, and the second attempt asks for exactly that.
  auto taken = listenTcp(0);
  ASSERT_TRUE(taken.ok());
  auto again = listenTcp(boundPort(taken.value()));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().sys, EADDRINUSE);
  ::close(taken.value());
}

// The data has no terminating zero, so its length is passed on. Returning any other count than the
// one received makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Hands out the next piece of the upload and moves the view past it, so repeated calls walk
// through the payload. Once the view is empty it returns 0, which libcurl takes as the end of the
// body.
size_t supply(char* buf, size_t size, size_t n, void* in) {
  auto* left = static_cast<std::string_view*>(in);
  size_t k = std::min(size * n, left->size());
  std::memcpy(buf, left->data(), k);
  left->remove_prefix(k);
  return k;
}

TEST(Tcp, ServesLibcurlWithChunkedUploadsOnOneConnection) {
  auto fd = listenTcp(0);
  ASSERT_TRUE(fd.ok()) << fd.error().text;
  int port = boundPort(fd.value());
  ASSERT_GT(port, 0);
  Server server(fd.value(), echo);

  std::string payload(300 * 1000, 'z');
  // One handle for both transfers, because the handle is what keeps the connection open for reuse.
  CURL* curl = curl_easy_init();
  struct Case {
    std::string target;
    bool upload;
  } cases[] = {{"/up?n=1", true}, {"/down", false}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.target);
    std::string got;
    std::string_view left = payload;
    // Together with a POST of no stated size, this header makes libcurl send what supply() returns
    // as chunks. libcurl does not copy the list, so it is freed only after the transfer.
    curl_slist* headers = curl_slist_append(nullptr, "Transfer-Encoding: chunked");
    std::string url = "http://127.0.0.1:" + std::to_string(port) + tc.target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
    // Options persist on the handle, so each round sets all of them again; a null header list
    // removes the upload's header before the GET.
    curl_easy_setopt(curl, CURLOPT_POST, tc.upload ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, tc.upload ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, supply);
    curl_easy_setopt(curl, CURLOPT_READDATA, &left);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, tc.upload ? headers : nullptr);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_slist_free_all(headers);
    // CURLINFO_NUM_CONNECTS counts the new connections of the last transfer. Starting from -1
    // keeps a failed query from passing as 0.
    long status = 0, connects = -1;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    EXPECT_EQ(status, 200);
    if (tc.upload) {
      EXPECT_EQ(got, "POST /up ?n=1 " + payload);
    } else {
      EXPECT_EQ(got, "GET /down ? ");
      EXPECT_EQ(connects, 0) << "the first request's connection is used again";
    }
  }
  curl_easy_cleanup(curl);
}

// In the first two cases 5 bytes arrive and then the connection closes: without the final chunk in
// one, short of the promised 1000 in the other. With nothing written before fail(), not even a
// status line is sent.
TEST_F(Serving, AFailedAnswerLeavesThePeersReadFailed) {
  // The connection is given up after each, so the next request dials anew.
  struct Case {
    std::string name, length, before;
    CURLcode code;
  } cases[] = {
      {"chunked", "", "{\"par", CURLE_PARTIAL_FILE},
      {"short of its length", "1000", "{\"par", CURLE_PARTIAL_FILE},
      {"before the head", "", "", CURLE_GOT_NOTHING},
  };
  // Tells the handler which case is running. It is set before each transfer starts, and the
  // handler reads it only during one.
  const Case* now = nullptr;
  start([&](http::Request&, http::Response& res) {
    if (!now->length.empty()) res.setHeader("Content-Length", now->length);
    if (!now->before.empty()) res.write(now->before);
    res.fail();
    EXPECT_FALSE(res.write("more"));
  });
  CURL* curl = curl_easy_init();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    now = &tc;
    std::string got;
    curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, sock.c_str());
    // The host name is never looked up, since the connection goes to the Unix socket set above.
    curl_easy_setopt(curl, CURLOPT_URL, "http://helper/status");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
    EXPECT_EQ(curl_easy_perform(curl), tc.code);
    EXPECT_EQ(got, tc.before);
  }
  curl_easy_cleanup(curl);
}

TEST(OwnSite, LetsInOnlyItsOwnPagesAndRefusesTheRestWithTheJsonErrorReply) {
  auto fd = listenTcp(0);
  ASSERT_TRUE(fd.ok()) << fd.error().text;
  int port = boundPort(fd.value());
  std::string self = "127.0.0.1:" + std::to_string(port);
  // The right port under a foreign name: what a browser sends when another site's name resolves to
  // this address.
  std::string rebound = "rebound.example:" + std::to_string(port);
  // Atomic because the handler runs on a thread of the server while the test reads the count.
  std::atomic<int> reached{0};
  Server server(
      fd.value(),
      [&](http::Request& req, http::Response& res) {
        ++reached;
        echo(req, res);
      },
      ownSite({self}));

  // The Host field has to name the server exactly as printed, so localhost is refused as well. An
  // Origin field may be absent, but if present it must match in scheme, address and port. In the
  // rebound case Host and Origin agree with each other, so comparing the two would not be enough.
  const std::string foreignHost = "not addressed to this server";
  const std::string foreignSite = "sent by another site";
  struct Case {
    std::string name, fields;
    std::string refusal;  // empty: served
  } cases[] = {
      {"no origin, as with the page's own reads", "Host: " + self, ""},
      {"the page's own POST", "Host: " + self + "\r\nOrigin: http://" + self, ""},
      {"a fetch from another site", "Host: " + self + "\r\nOrigin: http://evil.example",
       foreignSite},
      {"a form of another site",
       "Host: " + self +
           "\r\nOrigin: http://evil.example\r\nContent-Type: application/x-www-form-urlencoded",
       foreignSite},
      {"a page without an origin of its own", "Host: " + self + "\r\nOrigin: null", foreignSite},
      {"the same address over https", "Host: " + self + "\r\nOrigin: https://" + self, foreignSite},
      {"another port of the same address",
       "Host: " + self + "\r\nOrigin: http://127.0.0.1:" + std::to_string(port + 1), foreignSite},
      {"a name rebound to this address", "Host: " + rebound + "\r\nOrigin: http://" + rebound,
       foreignHost},
      {"a rebound name's plain read", "Host: " + rebound, foreignHost},
      {"localhost, which is not printed", "Host: localhost:" + std::to_string(port), foreignHost},
      {"no host", "", foreignHost},
  };
  int served = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Client c(port);
    ASSERT_TRUE(c.connected());
    // Without fields there must be no line end either: an empty line here would end the head
    // before Content-Length.
    std::string fields = tc.fields.empty() ? "" : tc.fields + "\r\n";
    c.send("POST /api/node/stop HTTP/1.1\r\n" + fields + "Content-Length: 3\r\n\r\na=1");
    Answer a = c.read();
    if (tc.refusal.empty()) {
      ++served;
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.body, "POST /api/node/stop ? a=1");
    } else {
      EXPECT_EQ(a.status, 403);
      EXPECT_TRUE(Client::has(a.head, "Content-Type: application/json")) << a.head;
      EXPECT_EQ(a.body, R"({"error":")" + tc.refusal + R"(","why":""})" + "\n");
    }
    // A refused request must not have run the handler at all, so the count grows only with the
    // served cases.
    EXPECT_EQ(reached, served);
  }

  // A refused request's body is read past, so the connection serves on.
  Client c(port);
  // If the 3 bytes "a=1" were left unread, they would become the start of the next request line
  // and the GET below would fail.
  c.send("POST /api/node/stop HTTP/1.1\r\nHost: " + self +
         "\r\nOrigin: http://evil.example\r\nContent-Length: 3\r\n\r\na=1");
  EXPECT_EQ(c.read().status, 403);
  c.send("GET /api/status HTTP/1.1\r\nHost: " + self + "\r\n\r\n");
  Answer next = c.read();
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "GET /api/status ? ");
}

}  // namespace
}  // namespace orvix::devhttp
