#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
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

}  // namespace
}  // namespace orvix
