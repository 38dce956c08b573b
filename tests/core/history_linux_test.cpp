#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "core/history.h"
#include "fixtures/env.h"
#include "fixtures/eventually.h"
#include "fixtures/raw_helper.h"
#include "fixtures/scratch.h"

namespace orvix {
namespace {

constexpr int64_t base = 1'700'000'000 / 86400 * 86400;

const char* const document =
    R"({"node":{"state":"active","free":9,"total":10},)"
    R"("relay":{"answered":true,"online":true,"stats":{"used":77}},"updating":""})";

// The file size limit of this process for as long as it lives: a write
// past it fails as a full disk's does (EFBIG, the signal ignored).
class FileLimit {
 public:
  explicit FileLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit now = old_;
    now.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &now);
  }
  ~FileLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }

 private:
  rlimit old_{};
  void (*oldSignal_)(int);
};

size_t count(const std::string& path, int64_t now) {
  auto got = readHistory(path, *findSpan("24h"), now);
  return got.ok() ? got.value().at.size() : 0;
}

class HistoryFullDisk : public ::testing::Test {
 protected:
  History::Options options() {
    History::Options o;
    o.path = path;
    o.clock = [this] { return now.load(); };
    o.say = [this](std::string_view line) {
      std::lock_guard lock(mu);
      said.emplace_back(line);
    };
    return o;
  }
  size_t lines() {
    std::lock_guard lock(mu);
    return said.size();
  }
  // Whether the last sample taken is in the file.
  bool kept() {
    auto got = readHistory(path, *findSpan("24h"), now);
    return got.ok() && !got.value().at.empty() && got.value().at.back() == now;
  }
  void take(History& h) {
    now += 15;
    h.take({document, ""});
  }

  test::Scratch dir;
  std::string path = dir / "history.db";
  std::atomic<int64_t> now{base};
  std::mutex mu;
  std::vector<std::string> said;
};

TEST_F(HistoryFullDisk, DropsTheSamplesWithOneLineWhileWritesFail) {
  {
    std::optional<FileLimit> full;  // lifted after the writer has ended
    History history(options());
    take(history);
    ASSERT_TRUE(test::eventually([&] { return kept(); }));
    // No file of the store may grow: every page the next samples need fails.
    full.emplace(std::filesystem::file_size(path + "-wal"));
    for (int i = 0; i < 30; ++i) take(history);
    // Its end writes what is queued: all thirty are tried under the limit.
  }
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("samples are dropped until writes work again"), std::string::npos)
      << said[0];
  EXPECT_EQ(count(path, now), 1u);
}

TEST_F(HistoryFullDisk, TellsOfTheNextFailingRunOnceWritesHaveWorkedAgain) {
  History history(options());
  take(history);
  ASSERT_TRUE(test::eventually([&] { return kept(); }));
  for (size_t run = 1; run <= 2; ++run) {
    {
      FileLimit full(std::filesystem::file_size(path + "-wal"));
      take(history);
      ASSERT_TRUE(test::eventually([&] { return lines() == run; }));
    }
    take(history);
    ASSERT_TRUE(test::eventually([&] { return kept(); }));
  }
  EXPECT_EQ(lines(), 2u);
}

TEST(HistoryFile, LivesInTheDataHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string file;
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/orvix-node/history.db"},
      {nullptr, "/home/u", "/home/u/.local/share/orvix-node/history.db"},
      // A relative XDG_DATA_HOME is to be ignored.
      {"data", "/home/u", "/home/u/.local/share/orvix-node/history.db"},
      {"", "/home/u", "/home/u/.local/share/orvix-node/history.db"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    test::Env env({{"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}});
    EXPECT_EQ(historyFile(), c.file);
  }
}

// Each read that status() makes is handed on, a failed one with its reason.
TEST(HistorySampling, EveryStatusReadIsASampleThatSaysHowItWent) {
  test::Scratch dir;
  struct Case {
    const char* what;
    std::string reply;
    bool listening;
    std::string why;
    bool doc;
  };
  const Case cases[] = {
      {"a whole document", test::httpReply(200, document), true, "", true},
      {"no helper", "", false, "no_helper", false},
      {"not ready", test::httpReply(503, R"({"error":"starting"})"), true, "not_ready", false},
      {"refused", test::httpReply(403, R"({"error":"no"})"), true, "not_allowed", false},
      {"cut short",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{\"node\"",
       true, "cut", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sock = dir / "helper.sock";
    std::filesystem::remove(sock);
    std::optional<test::RawHelper> helper;
    if (c.listening)
      helper.emplace(sock, [&](const test::Exchange&) {
        return test::Script{c.reply, false, false, true};
      });
    auto h = newHelper(sock, nullptr);
    std::vector<StatusRead> reads;
    h->sampled = [&](const StatusRead& r) { reads.push_back(r); };
    (void)h->status();
    (void)h->serial();  // the watch's reads are not the tray's: no sample
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].why, c.why);
    EXPECT_EQ(reads[0].doc.has_value(), c.doc);
    EXPECT_EQ(sampleOf(reads[0], base).why, c.why);
  }
}

// Runs the step in a child process as an unprivileged user (root writes
// any file whatever its permissions); what it prints comes back.
std::string asNobody(const std::function<std::string()>& step) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipefd[0]);
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::string out = step();
    (void)!::write(pipefd[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  return out;
}

// What the history's sampling says of one status read made by an
// unprivileged user.
std::string sampledWhyAsNobody(const std::string& sock) {
  return asNobody([&] {
    auto h = newHelper(sock, nullptr);
    std::string why = "no sample";
    h->sampled = [&](const StatusRead& r) { why = sampleOf(r, base).why; };
    (void)h->status();
    return why;
  });
}

// The History view sends the user after the fault its gap names: a socket
// this user may not open is another fault than a helper that is not there.
TEST(HistorySampling, ASocketTheUserMayNotOpenIsNotAllowedOneThatRefusesIsNoHelper) {
  test::Scratch dir;
  ::chmod(dir.path().c_str(), 0755);
  std::string sock = dir / "helper.sock";
  {
    test::RawHelper helper(
        sock, [](const test::Exchange&) { return test::Script{test::httpReply(200, document)}; });
    ::chmod(sock.c_str(), 0600);
    EXPECT_EQ(sampledWhyAsNobody(sock), "not_allowed");
  }
  std::filesystem::remove(sock);
  // A socket file that nobody listens on, open to every user, refuses.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::chmod(sock.c_str(), 0666);
  EXPECT_EQ(sampledWhyAsNobody(sock), "no_helper");
  ::close(fd);
}

// The data folder deleted while the app runs: the samples go to a new file
// in a new folder, which the page reads, and the log hears it once.
TEST_F(HistoryFullDisk, AFolderDeletedWhileRunningBeginsANewFile) {
  History::Options o = options();
  o.path = path = dir / "data/history.db";
  History history(o);
  take(history);
  ASSERT_TRUE(test::eventually([&] { return kept(); }));
  std::filesystem::remove_all(dir / "data");
  for (int i = 0; i < 3; ++i) {
    take(history);
    ASSERT_TRUE(test::eventually([&] { return kept(); }));
  }
  EXPECT_EQ(count(path, now), 3u);
  ASSERT_EQ(lines(), 1u);
  EXPECT_NE(said[0].find("is gone; a new one is begun"), std::string::npos) << said[0];
}

// A FIFO where the file would be: opening it would wait for a writer that
// never comes, and the page's request with it.
TEST_F(HistoryFullDisk, AHistoryThatIsNoRegularFileIsRefusedAndSetAside) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto reading =
      std::async(std::launch::async, [&] { return readHistory(path, *findSpan("24h"), now); });
  bool quick = reading.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!quick) ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked open go
  EXPECT_TRUE(quick);
  auto got = reading.get();
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().text.find("not a regular file"), std::string::npos) << got.error().text;
  {
    History history(options());
    take(history);
    ASSERT_TRUE(test::eventually([&] { return kept(); }));
  }
  ASSERT_EQ(lines(), 1u);
  EXPECT_NE(said[0].find("kept as " + path + ".aside-"), std::string::npos) << said[0];
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

// A run against a read-only file leaves its -shm read-only; once the file
// is writable again, so is the history.
TEST(HistoryFile, AReadOnlyRunLeavesNothingThatKeepsWritesFailing) {
  test::Scratch dir;
  ::chmod(dir.path().c_str(), 0777);
  std::string path = dir / "history.db";
  auto write = [&](int64_t at) {
    return asNobody([&] {
      std::string aside;
      auto store = HistoryStore::open(path, aside);
      if (!store.ok()) return store.error().text;
      Sample s;
      s.at = at;
      s.state = "active";
      Status done = store.value()->add(s);
      return done.ok() ? std::string("ok") : done.error().text;
    });
  };
  ASSERT_EQ(write(base), "ok");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_NE(write(base + 15), "ok");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(write(base + 30), "ok");
  EXPECT_EQ(count(path, base + 30), 2u);
}

}  // namespace
}  // namespace orvix
