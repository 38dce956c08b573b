#include "devhttp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/error_reply.h"
#include "core/helper.h"
#include "os/sys_linux.h"

namespace orvix::devhttp {
namespace {

constexpr size_t headLimit = 64 * 1024;
// What is read of a body the handler left unread before the connection is
// given up instead of kept alive.
constexpr size_t drainLimit = 1024 * 1024;

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// HTTP's optional white space.
constexpr std::string_view blanks = " \t";

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Buffered reads from one connection.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}

  // One line without its line end; none at the end of input, on a failure or
  // when the line is longer than limit.
  std::optional<std::string> line(size_t limit) {
    size_t scanned = 0;  // counted from at_, which a fill may move
    for (;;) {
      size_t lf = buf_.find('\n', at_ + scanned);
      if (lf != std::string::npos) {
        std::string out = buf_.substr(at_, lf - at_);
        at_ = lf + 1;
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return out;
      }
      scanned = buf_.size() - at_;
      if (scanned > limit || !fill()) return std::nullopt;
    }
  }

  long read(std::span<char> out) {
    if (at_ == buf_.size() && !fill()) return failed_ ? -1 : 0;
    size_t n = std::min(out.size(), buf_.size() - at_);
    std::memcpy(out.data(), buf_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }

  size_t pending() const { return buf_.size() - at_; }

 private:
  bool fill() {
    if (at_ == buf_.size()) {
      buf_.clear();
      at_ = 0;
    }
    char chunk[16 * 1024];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed_ = true;
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }

  int fd_;
  std::string buf_;
  size_t at_ = 0;
  bool failed_ = false;
};

// A request body as it arrives on the connection, by length or in chunks.
class WireBody : public http::Body {
 public:
  // firstRead runs before the body is first read: the interim answer to
  // "Expect: 100-continue"; none when the client did not ask for it.
  WireBody(Reader& in, uint64_t length, bool chunked, std::function<bool()> firstRead)
      : in_(in), left_(length), chunked_(chunked), firstRead_(std::move(firstRead)) {
    if (!chunked && length == 0) {
      state_ = State::end;
      firstRead_ = nullptr;
    }
  }

  long read(std::span<char> buf) override {
    if (state_ == State::broken) return -1;
    if (state_ == State::end || buf.empty()) return 0;
    if (firstRead_ && !std::exchange(firstRead_, nullptr)()) return broken();
    if (left_ == 0 && (!chunked_ || !nextChunk())) return broken();
    if (state_ == State::end) return 0;
    long n = in_.read(buf.first(static_cast<size_t>(std::min<uint64_t>(buf.size(), left_))));
    if (n <= 0) return broken();
    left_ -= static_cast<uint64_t>(n);
    if (left_ == 0 && !chunked_) state_ = State::end;
    if (left_ == 0 && chunked_ && in_.line(2) != std::string()) return broken();
    return n;
  }

  // The client waits for a go-ahead that was never given, so it sends no body.
  bool held() const { return static_cast<bool>(firstRead_); }
  bool finished() const { return state_ == State::end; }

 private:
  enum class State { body, end, broken };

  long broken() {
    state_ = State::broken;
    return -1;
  }

  // Reads a chunk head; the last chunk's trailer lines are read and dropped.
  bool nextChunk() {
    auto head = in_.line(4096);
    if (!head) return false;
    std::string_view size = trim(std::string_view(*head).substr(0, head->find(';')), blanks);
    auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), left_, 16);
    if (ec != std::errc() || end != size.data() + size.size() || size.empty()) return false;
    if (left_ > 0) return true;
    for (;;) {
      auto trailer = in_.line(headLimit);
      if (!trailer) return false;
      if (trailer->empty()) break;
    }
    state_ = State::end;
    return true;
  }

  Reader& in_;
  uint64_t left_;
  bool chunked_;
  std::function<bool()> firstRead_;
  State state_ = State::body;
};

// An answer written to the connection as the handler makes it.
class WireResponse : public http::Response {
 public:
  WireResponse(int fd, bool head, bool http11, bool close)
      : fd_(fd), head_(head), http11_(http11), close_(close) {}

  void setHeader(const std::string& name, const std::string& value) override {
    if (sent_) return;
    auto it = std::find_if(headers_.begin(), headers_.end(),
                           [&](const auto& h) { return sameText(h.first, name); });
    if (it != headers_.end())
      it->second = value;
    else
      headers_.emplace_back(name, value);
  }

  void writeHeader(int status) override {
    if (sent_ || failed_) return;
    sent_ = true;
    bodyless_ = head_ || status == 204 || status == 304 || (status >= 100 && status < 200);
    if (auto length = header("Content-Length")) {
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (ec == std::errc() && end == length->data() + length->size()) left_ = n;
    }
    if (!bodyless_ && !left_) {
      if (http11_)
        headers_.emplace_back("Transfer-Encoding", "chunked");
      else
        close_ = true;
    }
    if (close_) headers_.emplace_back("Connection", "close");
    std::string text = (http11_ ? "HTTP/1.1 " : "HTTP/1.0 ") + std::to_string(status) + " " +
                       http::statusPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers_) text += name + ": " + value + "\r\n";
    out_ = text + "\r\n";
  }

  bool write(std::string_view data) override {
    if (failed_) return false;
    if (!sent_) writeHeader(200);
    if (!ok_) return false;
    if (bodyless_ || data.empty()) return true;
    if (left_) {
      data = data.substr(0, static_cast<size_t>(std::min<uint64_t>(data.size(), *left_)));
      *left_ -= data.size();
      out_ += data;
    } else if (!http11_) {
      out_ += data;
    } else {
      char size[24];
      auto end = std::to_chars(size, size + sizeof size, data.size(), 16).ptr;
      out_.append(size, end).append("\r\n").append(data).append("\r\n");
    }
    return flush();
  }

  // What is still to go out goes, but the answer is not ended: with no last
  // chunk, or short of its Content-Length, and the connection closed after
  // it, the peer's read of the body fails.
  void fail() override { failed_ = true; }

  // Ends the answer; false when the connection cannot carry another.
  bool finish() {
    if (failed_) {
      flush();
      return false;
    }
    if (!sent_) {
      if (!head_ && !header("Content-Length")) setHeader("Content-Length", "0");
      writeHeader(200);
    }
    if (!bodyless_ && !left_ && http11_) out_ += "0\r\n\r\n";
    flush();
    bool shortBody = left_ && *left_ > 0 && !bodyless_;
    return ok_ && !close_ && !shortBody;
  }

  bool sent() const { return sent_; }

 private:
  // One send per piece of the body, the head going out with the first.
  bool flush() {
    ok_ = ok_ && sendAll(fd_, out_);
    out_.clear();
    return ok_;
  }

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers_)
      if (sameText(n, name)) return v;
    return std::nullopt;
  }

  int fd_;
  bool head_, http11_, close_;
  bool sent_ = false, bodyless_ = false, ok_ = true, failed_ = false;
  std::optional<uint64_t> left_;  // bytes still owed under a Content-Length
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string out_;
};

// Stops the running request's cancel token when the peer hangs up; the
// server's own stop shuts the connection down and lands here too. One per
// connection, idle between requests, so that a request costs no thread.
class HangupWatch {
 public:
  explicit HangupWatch(int fd)
      : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC)), thread_([this] { loop(); }) {}

  ~HangupWatch() {
    {
      std::lock_guard lock(mu_);
      over_ = true;
    }
    poke();
    thread_.join();
    ::close(wake_);
  }

  void begin(std::stop_source cancel) {
    std::lock_guard lock(mu_);
    running_ = std::move(cancel);
    cv_.notify_one();
  }

  void end() {
    {
      std::lock_guard lock(mu_);
      running_.reset();
      ++ended_;
    }
    poke();
  }

 private:
  void poke() {
    cv_.notify_one();
    sys::wake(wake_);
  }

  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return over_ || running_; });
      if (over_) return;
      std::stop_source cancel = *running_;
      uint64_t request = ended_;
      lock.unlock();
      bool hungUp = waitForHangup();
      lock.lock();
      if (!hungUp) continue;
      cancel.request_stop();
      // The hang-up stays visible to poll; wait for this request to end.
      cv_.wait(lock, [&] { return over_ || ended_ != request; });
    }
  }

  // True when the peer hung up, false when poked.
  bool waitForHangup() {
    pollfd p[2] = {{fd_, POLLRDHUP, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return true;  // the connection is unusable: as good as gone
      }
      if (p[1].revents) {
        uint64_t n;
        (void)!::read(wake_, &n, sizeof n);
        return false;
      }
      if (p[0].revents) return true;
    }
  }

  int fd_, wake_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::stop_source> running_;
  uint64_t ended_ = 0;  // requests ended so far
  bool over_ = false;
  std::thread thread_;
};

enum class HeadFault { none, end, bad, tooLarge };

HeadFault readHead(Reader& in, Head& head) {
  std::optional<std::string> line;
  do {  // blank lines before a request are allowed
    line = in.line(headLimit);
    if (!line) return in.pending() > headLimit ? HeadFault::tooLarge : HeadFault::end;
  } while (line->empty());
  size_t a = line->find(' '), b = line->rfind(' ');
  if (a == std::string::npos || a == b) return HeadFault::bad;
  head.method = line->substr(0, a);
  head.target = line->substr(a + 1, b - a - 1);
  head.version = line->substr(b + 1);
  if (head.version != "HTTP/1.1" && head.version != "HTTP/1.0") return HeadFault::bad;
  size_t total = line->size();
  for (;;) {
    line = in.line(headLimit);
    if (!line) return HeadFault::bad;
    if (line->empty()) return HeadFault::none;
    total += line->size();
    if (total > headLimit) return HeadFault::tooLarge;
    size_t colon = line->find(':');
    if (colon == std::string::npos || colon == 0) return HeadFault::bad;
    head.fields.emplace_back(line->substr(0, colon),
                             std::string(trim(std::string_view(*line).substr(colon + 1), blanks)));
  }
}

void refuse(int fd, int status) {
  WireResponse res(fd, false, true, true);
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  std::string text = http::statusPhrase(status);
  res.setHeader("Content-Length", std::to_string(text.size() + 1));
  res.writeHeader(status);
  res.write(text + "\n");
  res.finish();
}

// Reads what the handler left of the body, so that the next request starts
// at its own head; false when the connection should be closed instead.
bool drain(WireBody& body) {
  if (body.held()) return false;
  char buf[16 * 1024];
  for (size_t total = 0; total <= drainLimit;) {
    long n = body.read(buf);
    if (n == 0) return body.finished();
    if (n < 0) return false;
    total += static_cast<size_t>(n);
  }
  return false;
}

// Serves the requests of one connection in turn; false ends the connection.
bool serveOne(int fd, Reader& in, HangupWatch& watch, const http::Handler& handler,
              const Gate& gate) {
  Head head;
  switch (readHead(in, head)) {
    case HeadFault::none:
      break;
    case HeadFault::end:
      return false;
    case HeadFault::bad:
      refuse(fd, 400);
      return false;
    case HeadFault::tooLarge:
      refuse(fd, 431);
      return false;
  }
  bool http11 = head.version == "HTTP/1.1";
  auto connection = head.field("Connection");
  bool close = !http11 || (connection && sameText(*connection, "close"));

  bool chunked = false;
  uint64_t length = 0;
  if (auto te = head.field("Transfer-Encoding")) {
    if (!sameText(*te, "chunked")) {
      refuse(fd, 501);
      return false;
    }
    chunked = true;
  } else if (auto cl = head.field("Content-Length")) {
    auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), length);
    if (ec != std::errc() || end != cl->data() + cl->size()) {
      refuse(fd, 400);
      return false;
    }
  }

  std::string_view target = head.target;
  size_t q = target.find('?');
  auto path = http::unescape(target.substr(0, q), false);
  if (!path || path->empty() || path->front() != '/') {
    refuse(fd, 400);
    return false;
  }

  std::function<bool()> firstRead;
  auto expect = head.field("Expect");
  if (expect && sameText(*expect, "100-continue") && http11)
    firstRead = [fd] { return sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"); };
  auto body = std::make_unique<WireBody>(in, length, chunked, std::move(firstRead));
  WireBody& wire = *body;

  std::stop_source cancel;
  http::Request req;
  req.method = head.method;
  req.path = std::move(*path);
  req.query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
  req.body = std::move(body);
  req.cancel = cancel.get_token();

  WireResponse res(fd, head.method == "HEAD", http11, close);
  if (gate && !gate(head, res)) return res.finish() && drain(wire);
  bool threw = false;
  watch.begin(cancel);
  try {
    handler(req, res);
  } catch (...) {
    threw = true;
  }
  watch.end();
  if (threw && !res.sent()) refuse(fd, 500);
  return !threw && res.finish() && drain(wire);
}

struct Conn {
  explicit Conn(int socket) : fd(socket) {}
  ~Conn() {
    if (thread.joinable()) thread.join();
    ::close(fd);
  }
  int fd;
  std::atomic<bool> over{false};
  std::thread thread;
};

void runConn(Conn& conn, const http::Handler& handler, const Gate& gate) {
  Reader in(conn.fd);
  {
    HangupWatch watch(conn.fd);
    while (serveOne(conn.fd, in, watch, handler, gate)) {
    }
  }
  // The descriptor stays open until the server reaps it, so that a stop can
  // still shut it down; the peer sees the end of the connection now.
  ::shutdown(conn.fd, SHUT_RDWR);
  conn.over = true;
}

}  // namespace

std::optional<std::string> Head::field(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (sameText(n, name)) return v;
  return std::nullopt;
}

Gate ownSite(std::vector<std::string> hosts) {
  return [hosts = std::move(hosts)](const Head& head, http::Response& res) {
    auto known = [&](std::string_view name) {
      return std::any_of(hosts.begin(), hosts.end(),
                         [&](const std::string& host) { return sameText(name, host); });
    };
    auto host = head.field("Host");
    if (!host || !known(*host)) {
      plain(res, 403, "", "not addressed to this server");
      return false;
    }
    // Another site's page can make the browser send requests here, but each
    // that could change something (a form's POST, a fetch of any method but
    // GET) or read an answer (a cross-site fetch) carries its Origin.
    auto origin = head.field("Origin");
    constexpr std::string_view scheme = "http://";
    if (origin &&
        !(origin->starts_with(scheme) && known(std::string_view(*origin).substr(scheme.size())))) {
      plain(res, 403, "", "sent by another site");
      return false;
    }
    return true;
  };
}

Result<int> listenTcp(int port) {
  std::string where = "listen on 127.0.0.1:" + std::to_string(port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return sys::error(where, errno);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 64) < 0) {
    Error e = sys::error(where, errno);
    ::close(fd);
    return e;
  }
  return fd;
}

int boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) return 0;
  return ntohs(addr.sin_port);
}

Result<int> listenUnix(const std::string& path) {
  std::string where = "listen on " + path;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return sys::error(where, ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  auto* sa = reinterpret_cast<sockaddr*>(&addr);

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return sys::error(where, errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    if (::connect(fd, sa, sizeof addr) == 0) {
      ::close(fd);
      return sys::error(where, EADDRINUSE);
    }
    ::unlink(path.c_str());
    ::close(fd);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return sys::error(where, errno);
  }
  if (::bind(fd, sa, sizeof addr) < 0 || ::listen(fd, 64) < 0) {
    Error e = sys::error(where, errno);
    ::close(fd);
    return e;
  }
  return fd;
}

void serve(int fd, const http::Handler& handler, std::stop_token stop, const Gate& gate) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) < 0) {
    ::close(fd);
    return;
  }
  std::list<Conn> conns;
  {
    std::stop_callback onStop(stop, [&] {
      char b = 1;
      (void)!::write(wake[1], &b, 1);
    });
    while (!stop.stop_requested()) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[1].revents) break;
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      conns.remove_if([](const Conn& conn) { return conn.over.load(); });
      Conn& conn = conns.emplace_back(c);
      conn.thread = std::thread(runConn, std::ref(conn), std::cref(handler), std::cref(gate));
    }
  }
  ::close(fd);
  for (Conn& conn : conns) ::shutdown(conn.fd, SHUT_RDWR);
  conns.clear();
  ::close(wake[0]);
  ::close(wake[1]);
}

}  // namespace orvix::devhttp
