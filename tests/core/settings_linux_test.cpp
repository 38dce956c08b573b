// The autostart entry saved beside the settings file: whole under concurrent
// saves, and after a writer was killed.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include "base/json.h"
#include "fixtures/eventually.h"
#include "fixtures/places.h"
#include "fixtures/settings_home.h"
#include "os/os.h"

extern char** environ;

namespace orvix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SettingsFileTest : public test::SettingsHome {};

// Nothing but a regular file is read as settings: a pipe would hold the
// start before any window exists, a device or a huge file would fill memory.
TEST_F(SettingsFileTest, WhatIsNoSmallRegularFileReadsAsTheDefaultsAtOnce) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string says;
  };
  const Case cases[] = {
      {"a pipe with no writer", [&] { ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0); },
       " is not a regular file"},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", conf); },
       " is not a regular file"},
      {"a huge file",
       [&] {
         writeFile(conf, R"({"date":"us"})");
         fs::resize_file(conf, 300 << 20);  // sparse: no disk is filled
       },
       " is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(fs::path(conf).parent_path());
    fs::remove(conf);
    c.make();
    ::testing::internal::CaptureStderr();
    auto read = std::async(std::launch::async, [&] { return stored(conf); });
    bool done = read.wait_for(10s) == std::future_status::ready;
    if (!done) {
      // Lets a reader held by the pipe go, so that the test can end.
      int fd = ::open(conf.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    StoredSettings s = read.get();
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(done) << "the read waited";
    EXPECT_EQ(s.date, "eu");
    EXPECT_NE(said.find("settings: " + conf + c.says + "; the settings are the defaults\n"),
              std::string::npos)
        << said;
    // The next write puts a clean file in its place.
    ASSERT_TRUE(store(conf, [](StoredSettings& st) { st.date = "us"; }).ok());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(conf)));
    EXPECT_EQ(readFile(conf), R"({"date":"us"})");
    EXPECT_EQ(stored(conf).date, "us");
  }
}

class AutostartEntryTest : public test::SettingsHome {};

TEST_F(AutostartEntryTest, AFailedWriteLeavesNoTemporaryFile) {
  std::string entry = home + "/autostart/orvix-node.desktop";
  // A folder where the file should be makes the rename fail, root or not.
  fs::create_directories(entry + "/held");
  EXPECT_FALSE(os::setAutostart(true, "/opt/orvix-node").ok());
  EXPECT_FALSE(fs::exists(entry + ".tmp"));
}

TEST_F(AutostartEntryTest, WhatAKilledWriterLeftDoesNotStay) {
  std::string entry = home + "/autostart/orvix-node.desktop";
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    writeFile(entry + ".tmp", "[Desktop Entry]\nType=Appl");
    ASSERT_TRUE(os::setAutostart(on, "/opt/orvix-node").ok());
    EXPECT_FALSE(fs::exists(entry + ".tmp"));
    EXPECT_EQ(os::autostart(), on);
  }
}

// The whole content of a file, or none when there is no file.
std::optional<std::string> readIfThere(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// A settings file any reader may take: one JSON object with a known date.
bool validSettings(const std::optional<std::string>& text) {
  if (!text) return true;
  auto v = json::decodeFirst(*text);
  std::string date;
  return v && v->is_object() && json::text(*v, "date", date) && (date == "eu" || date == "us");
}

// What watching readers saw of the entry and the settings file.
struct Watch {
  std::atomic<int> reads{0}, torn{0}, badSettings{0};
};

// Reads both files until over, as the desktop session and the app would.
void watch(const std::string& entry, const std::string& whole, const std::string& conf,
           const std::atomic<bool>& over, Watch& seen) {
  while (!over) {
    auto got = readIfThere(entry);
    if (got && *got != whole) ++seen.torn;
    if (!validSettings(readIfThere(conf))) ++seen.badSettings;
    ++seen.reads;
  }
}

std::vector<std::string> leftovers(const std::string& home) {
  std::vector<std::string> tmp;
  for (const auto& f : fs::recursive_directory_iterator(home))
    if (f.path().extension() == ".tmp") tmp.push_back(f.path());
  return tmp;
}

TEST_F(AutostartEntryTest, ManyPagesSavingAtOnceKeepTheEntryWholeAndTheFileValid) {
  std::string entry = home + "/autostart/orvix-node.desktop";
  ASSERT_EQ(post("/api/settings", R"({"date":"us","autostart":true})").status, 200);
  const std::string whole = readFile(entry);
  ASSERT_NE(whole, "");

  std::atomic<bool> over{false};
  Watch seen;
  std::thread reader(watch, entry, whole, conf, std::cref(over), std::ref(seen));
  constexpr int writers = 8, each = 25;
  std::atomic<int> refused{0};
  std::vector<std::thread> pages;
  for (int t = 0; t < writers; ++t) {
    pages.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        // Most pages switch it on; every fourth switches it on and off.
        bool on = t % 4 != 0 || i % 2 == 0;
        std::string body = std::string(R"({"date":")") + (i % 2 ? "eu" : "us") +
                           R"(","autostart":)" + (on ? "true" : "false") + "}";
        refused += post("/api/settings", body).status != 200;
      }
    });
  }
  for (auto& t : pages) t.join();
  over = true;
  reader.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(seen.torn, 0) << "of " << seen.reads << " reads";
  EXPECT_EQ(seen.badSettings, 0) << "of " << seen.reads << " reads";
  EXPECT_GT(seen.reads, 0);
  EXPECT_EQ(leftovers(home), std::vector<std::string>{});
}

// orvix-devserve serving the dashboard with its settings in home.
class Devserve {
 public:
  explicit Devserve(const std::string& home) {
    std::string file = std::string(test::buildDir) + "/orvix-devserve";
    std::vector<std::string> env{"XDG_CONFIG_HOME=" + home, "ORVIX_HELPER_SOCK=" + home + "/none"};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) env.emplace_back(*e);
    std::vector<char*> envp, argv{file.data(), nullptr};
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    posix_spawn_file_actions_adddup2(&acts, out[1], 1);
    if (posix_spawn(&pid_, file.c_str(), &acts, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&acts);
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') url_ += c;
    ::close(out[0]);
  }
  ~Devserve() { kill(); }

  const std::string& url() const { return url_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

size_t dropBody(char*, size_t size, size_t n, void*) {
  return size * n;
}

// Posts the settings to the dashboard's server; the status, 0 when the
// server did not answer.
long postSettings(CURL* curl, const std::string& url, const std::string& body) {
  std::string target = url + "api/settings";
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, dropBody);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

TEST_F(AutostartEntryTest, AServerKilledMidStormLeavesTheEntryWholeOrAbsent) {
  std::string entry = home + "/autostart/orvix-node.desktop";
  std::string whole;
  {
    Devserve first(home);
    CURL* curl = curl_easy_init();
    ASSERT_EQ(postSettings(curl, first.url(), R"({"date":"us","autostart":true})"), 200);
    curl_easy_cleanup(curl);
    whole = readFile(entry);
  }
  ASSERT_NE(whole, "");

  // When to kill each server is drawn at random; ORVIX_TEST_SEED replays a run.
  const char* given = std::getenv("ORVIX_TEST_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
  SCOPED_TRACE("ORVIX_TEST_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  Watch seen;
  int refused = 0;
  constexpr int rounds = 12;
  for (int round = 0; round < rounds; ++round) {
    Devserve server(home);
    ASSERT_NE(server.url(), "");
    std::atomic<bool> over{false};
    std::atomic<int> answered{0}, failed{0};
    std::thread reader(watch, entry, whole, conf, std::cref(over), std::ref(seen));
    std::vector<std::thread> pages;
    for (int t = 0; t < 6; ++t) {
      pages.emplace_back([&, t] {
        CURL* curl = curl_easy_init();
        for (int i = 0; !over; ++i) {
          bool on = t % 3 != 0 || i % 2 == 0;
          long status = postSettings(
              curl, server.url(),
              std::string(R"({"date":"eu","autostart":)") + (on ? "true" : "false") + "}");
          if (status == 0) break;  // killed
          ++(status == 200 ? answered : failed);
        }
        curl_easy_cleanup(curl);
      });
    }
    // Writes take turns, so most of the time one is under way.
    bool busy = test::eventually([&] { return answered >= 3; }, std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
    server.kill();
    over = true;
    for (auto& t : pages) t.join();
    reader.join();
    ASSERT_TRUE(busy) << "round " << round << ": " << answered << " saves answered in 30 s";
    refused += failed;
    auto after = readIfThere(entry);
    EXPECT_TRUE(!after || *after == whole) << "round " << round << ": " << after.value_or("");
    EXPECT_TRUE(validSettings(readIfThere(conf))) << "round " << round;
  }
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(seen.torn, 0) << "of " << seen.reads << " reads";
  EXPECT_EQ(seen.badSettings, 0) << "of " << seen.reads << " reads";

  // The next save, either way, leaves nothing of a killed writer.
  Devserve next(home);
  CURL* curl = curl_easy_init();
  for (const char* on : {"true", "false"}) {
    SCOPED_TRACE(on);
    EXPECT_EQ(
        postSettings(curl, next.url(), std::string(R"({"date":"us","autostart":)") + on + "}"),
        200);
    EXPECT_EQ(leftovers(home), std::vector<std::string>{});
  }
  curl_easy_cleanup(curl);
}

}  // namespace
}  // namespace orvix
