/*
 * Exercises the settings file, the HTTP routes that change it and the autostart entry, first
 * inside the test process and then through a spawned orvix-devserve. The fixture gives each test a
 * fresh configuration home and hands requests straight to the router, with no socket between. The
 * storm tests near the end share one pattern: a first save yields a reference entry, several
 * writers then save at once, and a reader thread counts every entry that differs from the
 * reference and every settings file that does not parse. Counters are compared only after the
 * threads are joined.
 */
#include "settings.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "helper.h"
#include "json.h"
#include "os.h"

extern char** environ;

namespace orvix {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// A configuration home of its own for every test.
class SettingsTest : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME has to be set before settingsFiles() is called, because the path it returns
  // lies under that folder. The autostart entry lands under the same home, so a test never touches
  // the user's own.
  void SetUp() override {
    char tmpl[] = "/tmp/orvix-conf-XXXXXX";
    home = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    conf = settingsFiles();
    helper = newHelper("/nonexistent", [](const std::string&) { return Status(); });
    helper->conf = conf;
    // Records the pixels asked for instead of resizing a window, so a test can tell whether a fit
    // request got through.
    helper->fit = [this](int px) { fitted.push_back(px); };
    http::Router r;
    // The routes work on this helper itself: a test that changes helper->conf afterwards sees the
    // change in its next request.
    settingsRoutes(r, *helper);
    router = std::move(r);
  }
  void TearDown() override { fs::remove_all(home); }

  // Runs the handler in the calling thread and returns once it is done. Request and response are
  // local to the call, which lets the storm test post from many threads at once.
  http::RecordedResponse post(const std::string& path, const std::string& body) {
    http::Request req;
    req.method = "POST";
    req.path = path;
    req.body = std::make_unique<http::StringBody>(body);
    http::RecordedResponse res;
    router(req, res);
    return res;
  }

  std::string home, conf;
  std::unique_ptr<Helper> helper;
  http::Router router;
  std::vector<int> fitted;
};

TEST_F(SettingsTest, TheFileLivesInTheConfigHome) {
  EXPECT_EQ(conf, home + "/orvix-node/settings.json");
}

TEST_F(SettingsTest, ReadsTheFileOrTheDefaults) {
  // The first three values are what stored() reads and opens is what size() makes of them. A width
  // of 400 or 8193 is still read as it stands, but the window opens at 480 by 565; 420 by 520 is
  // accepted. An unknown date such as "uk" resets only the date, while a field of the wrong type
  // discards the whole file, so "us" next to "width":"wide" comes back as "eu". Unknown keys are
  // ignored.
  struct Case {
    std::optional<std::string> file;
    std::string date;
    int64_t width, height;
    WindowSize opens;
  };
  const Case cases[] = {
      {std::nullopt, "eu", 0, 0, {480, 565}},
      {R"({"date":"us","width":1000,"height":900})", "us", 1000, 900, {1000, 900}},
      {R"({"date":"us","width":400,"height":900})", "us", 400, 900, {480, 565}},
      {R"({"date":"uk","width":420,"height":520})", "eu", 420, 520, {420, 520}},
      {R"({"date":"us","width":8193,"height":900})", "us", 8193, 900, {480, 565}},
      {R"({"date":"us","extra":true})", "us", 0, 0, {480, 565}},
      {R"({"date":"us","width":"wide"})", "eu", 0, 0, {480, 565}},
      {R"({"date":"us","width":10.5})", "eu", 0, 0, {480, 565}},
      {R"({"date":"us",)", "eu", 0, 0, {480, 565}},
      {"[1,2]", "eu", 0, 0, {480, 565}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("no file"));
    // Without this the previous case's file would answer for a case that has none.
    fs::remove(conf);
    if (c.file) writeFile(conf, *c.file);
    Stored s = stored(conf);
    EXPECT_EQ(s.date, c.date);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(size(conf), c.opens);
  }
}

TEST_F(SettingsTest, ADamagedFileIsReplacedByTheNextWrite) {
  writeFile(conf, "{\"date\":\"us\",\"width\":");
  // A false result means no error. The cut-off text reads as the defaults, so the change is
  // applied to those: "us" is gone, and the height, still 0, is not written.
  ASSERT_FALSE(store(conf, [](Stored& s) { s.width = 700; }));
  EXPECT_EQ(readFile(conf), R"({"date":"eu","width":700})");
  EXPECT_FALSE(fs::exists(conf + ".tmp"));
}

TEST_F(SettingsTest, WithoutAConfigFolderWritesFail) {
  auto err = store("", [](Stored&) {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "no config folder");
  // Reading has no such failure and falls back to the default date.
  EXPECT_EQ(stored("").date, "eu");
}

TEST_F(SettingsTest, ConcurrentWritersLoseNoChange) {
  constexpr int writers = 8, each = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        // Each call reads, changes and rewrites the whole file, so a writer working from a stale
        // copy would undo another's step, even one on the other field. Four odd threads add 25
        // each to the width and four even ones to the height, which makes 100 apiece.
        ASSERT_FALSE(store(conf, [&](Stored& s) {
          if (t % 2)
            s.width += 1;
          else
            s.height += 1;
        }));
      }
    });
  }
  for (auto& t : threads) t.join();
  Stored s = stored(conf);
  EXPECT_EQ(s.width, writers / 2 * each);
  EXPECT_EQ(s.height, writers / 2 * each);
}

TEST_F(SettingsTest, KeepSizeStoresOnlyWhatTheWindowMayBe) {
  // One pixel under the least width of 420, then one under the least height of 520.
  keepSize(conf, 419, 600);
  keepSize(conf, 600, 519);
  keepSize(conf, 480, 565);  // the size it opens at already
  EXPECT_FALSE(fs::exists(conf));
  // Only the lower bounds hold a size back here. 9000 is stored, and size() turns it down when the
  // file is read.
  keepSize(conf, 9000, 600);
  EXPECT_EQ(stored(conf).width, 9000);
  EXPECT_EQ(size(conf), (WindowSize{480, 565}));
  keepSize(conf, 700, 800);
  EXPECT_EQ(readFile(conf), R"({"date":"eu","width":700,"height":800})");
}

TEST_F(SettingsTest, SavingTheSettings) {
  auto saved = post("/api/settings", R"({"date":"us","autostart":true})");
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, "{\"date\":\"us\",\"autostart\":true}\n");
  EXPECT_TRUE(os::autostart());

  // A missing autostart counts as false, so this save also removes the entry that the first one
  // made.
  auto onlyDate = post("/api/settings", R"({"date":"us"})");
  EXPECT_EQ(onlyDate.body, "{\"date\":\"us\",\"autostart\":false}\n");
  EXPECT_FALSE(os::autostart());
  EXPECT_FALSE(fs::exists(home + "/autostart/orvix-node.desktop"));

  // Requests are judged more strictly than the file: an unknown key is refused here, though
  // reading the file ignores one. The last body is valid JSON padded with 1100 spaces, so only its
  // length can be the reason.
  const std::string refusals[] = {
      R"({"date":"us","autostart":false,"theme":"dark"})",
      R"({"date":"uk"})",
      R"({"date":"US"})",
      R"({"date":1})",
      R"({"date":"eu","autostart":"yes"})",
      "",
      "not json",
      "{\"date\":\"eu\",\"autostart\":false" + std::string(1100, ' ') + "}",
  };
  for (const auto& body : refusals) {
    auto res = post("/api/settings", body);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(res.body, "{\"error\":\"date is eu or us\",\"why\":\"\"}\n");
  }
  // Two of the refused bodies ask for "eu", so a date that is still "us" shows that they wrote
  // nothing.
  EXPECT_EQ(stored(conf).date, "us");
}

TEST_F(SettingsTest, SavingWithoutAConfigFolderLeavesStartAtLogInAlone) {
  // Switched on first, so that the request below, which asks for false, would leave a visible
  // trace if it went through by half.
  ASSERT_FALSE(os::setAutostart(true, "/opt/orvix node"));
  helper->conf = "";
  auto res = post("/api/settings", R"({"date":"eu","autostart":false})");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "{\"error\":\"the settings could not be saved\",\"why\":\"\"}\n");
  EXPECT_TRUE(os::autostart());
}

TEST_F(SettingsTest, FitGrowsTheWindowOnlyBeforeASizeIsKept) {
  // The amounts that get through run from 1 to 799 and must be whole numbers. Anything else, even
  // an empty body, is dropped quietly: the answer is 204 either way, and only the recorded calls
  // tell the cases apart.
  const std::pair<std::string, bool> cases[] = {
      {R"({"over":1})", true},
      {R"({"over":799})", true},
      {R"({"over":0})", false},
      {R"({"over":800})", false},
      {R"({"over":2.5})", false},
      {R"({"over":"9"})", false},
      {"", false},
  };
  for (const auto& [body, grows] : cases) {
    fitted.clear();
    auto res = post("/api/fit", body);
    EXPECT_EQ(res.status, 204) << body;
    EXPECT_EQ(fitted.size(), grows ? 1u : 0u) << body;
  }
  // The window would not open at a width of 400, yet a stored size of even this kind is enough to
  // stop the fitting.
  writeFile(conf, R"({"date":"eu","width":400,"height":900})");
  fitted.clear();
  post("/api/fit", R"({"over":40})");
  EXPECT_TRUE(fitted.empty());
}

TEST_F(SettingsTest, StartAtLogInIsAnAutostartEntry) {
  std::string entry = home + "/autostart/orvix-node.desktop";
  EXPECT_FALSE(os::autostart());
  ASSERT_FALSE(os::setAutostart(true, "/opt/Orvix Node/orvix-node"));
  EXPECT_TRUE(os::autostart());
  EXPECT_NE(readFile(entry).find("\nExec=\"/opt/Orvix Node/orvix-node\"\n"), std::string::npos);

  // Two layers of escaping meet here. Quoting the argument puts a backslash before the quote, the
  // dollar and the backslash, and the string rules of desktop files then double every backslash.
  // In the file a quote is thus preceded by two backslashes and a single backslash becomes four.
  // The percent sign is doubled because a lone one starts a field code.
  ASSERT_FALSE(os::setAutostart(true, "/opt/a\"b$c\\d%e"));
  EXPECT_NE(readFile(entry).find("\nExec=\"/opt/a\\\\\"b\\\\$c\\\\\\\\d%%e\"\n"),
            std::string::npos);

  // The desktop's session settings switch an entry off this way.
  writeFile(entry, "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n");
  EXPECT_FALSE(os::autostart());
  ASSERT_FALSE(os::setAutostart(false, "x"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(os::setAutostart(false, "x"));  // nothing there to delete is fine
}

TEST_F(SettingsTest, AFailedWriteLeavesNoTemporaryFile) {
  std::string entry = home + "/autostart/orvix-node.desktop";
  // A folder where the file should be makes the rename fail, root or not.
  fs::create_directories(entry + "/held");
  // A true result is an error here, as it is for store() below.
  EXPECT_TRUE(os::setAutostart(true, "/opt/orvix-node"));
  EXPECT_FALSE(fs::exists(entry + ".tmp"));
  fs::create_directories(conf + "/held");
  EXPECT_TRUE(store(conf, [](Stored& s) { s.date = "us"; }));
  EXPECT_FALSE(fs::exists(conf + ".tmp"));
}

TEST_F(SettingsTest, WhatAKilledWriterLeftDoesNotStay) {
  std::string entry = home + "/autostart/orvix-node.desktop";
  // The order matters: the first pass leaves an entry in place, so the second has one to delete
  // besides the leftover.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    writeFile(entry + ".tmp", "[Desktop Entry]\nType=Appl");
    ASSERT_FALSE(os::setAutostart(on, "/opt/orvix-node"));
    EXPECT_FALSE(fs::exists(entry + ".tmp"));
    EXPECT_EQ(os::autostart(), on);
  }
}

// The whole content of a file, or none when there is no file.
std::optional<std::string> readIfThere(const std::string& path) {
  // The file is opened once and read through that descriptor, so a rename meanwhile cannot mix two
  // versions; only a writer changing the file in place could show up as torn. Unlike readFile,
  // this tells a missing file from an empty one.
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
  // No file is a valid state, since readers then use the defaults.
  if (!text) return true;
  auto v = json::decodeFirst(*text);
  std::string date;
  return v && v->is_object() && json::text(*v, "date", date) && (date == "eu" || date == "us");
}

// What watching readers saw of the entry and the settings file.
struct Watch {
  // torn counts entries that differ from the reference, badSettings counts settings files that
  // fail validSettings, and reads counts the passes over both.
  std::atomic<int> reads{0}, torn{0}, badSettings{0};
};

// Reads both files until over, as the desktop session and the app would.
void watch(const std::string& entry, const std::string& whole, const std::string& conf,
           const std::atomic<bool>& over, Watch& seen) {
  // Loops without a pause to catch as many moments between two writes as it can.
  while (!over) {
    auto got = readIfThere(entry);
    // An absent entry is not torn, because some writers switch it off.
    if (got && *got != whole) ++seen.torn;
    if (!validSettings(readIfThere(conf))) ++seen.badSettings;
    ++seen.reads;
  }
}

// Searches all folders below home, as the entry and the settings file live in different ones.
std::vector<std::string> leftovers(const std::string& home) {
  std::vector<std::string> tmp;
  for (const auto& f : fs::recursive_directory_iterator(home))
    if (f.path().extension() == ".tmp") tmp.push_back(f.path());
  return tmp;
}

TEST_F(SettingsTest, ManyPagesSavingAtOnceKeepTheEntryWholeAndTheFileValid) {
  std::string entry = home + "/autostart/orvix-node.desktop";
  ASSERT_EQ(post("/api/settings", R"({"date":"us","autostart":true})").status, 200);
  // The later saves that switch it on must produce these same bytes, so any other content counts
  // as torn.
  const std::string whole = readFile(entry);
  ASSERT_NE(whole, "");

  std::atomic<bool> over{false};
  Watch seen;
  // std::thread copies its arguments, and the flag and the counters must be shared, hence the
  // reference wrappers.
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
  // Set only after the writers are joined, so that the reader watches the whole storm.
  over = true;
  reader.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(seen.torn, 0) << "of " << seen.reads << " reads";
  EXPECT_EQ(seen.badSettings, 0) << "of " << seen.reads << " reads";
  // Without a single pass the zero counts above would prove nothing.
  EXPECT_GT(seen.reads, 0);
  EXPECT_EQ(leftovers(home), std::vector<std::string>{});
}

// orvix-devserve serving the dashboard with its settings in home.
class Devserve {
 public:
  // Returns once the server has printed its first line, which is taken as its address. The address
  // stays empty if the pipe or the spawn fails, or if the server ends without printing.
  explicit Devserve(const std::string& home) {
    std::string file = std::string(ORVIX_BUILD_DIR) + "/orvix-devserve";
    std::vector<std::string> env{"XDG_CONFIG_HOME=" + home, "ORVIX_HELPER_SOCK=" + home + "/none"};
    // The inherited XDG_CONFIG_HOME is left out, as a second value for the same name would make it
    // unclear which one the server sees.
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) env.emplace_back(*e);
    std::vector<char*> envp, argv{file.data(), nullptr};
    // The pointers refer to the strings in env, so env must be complete before this loop and stay
    // unchanged until the spawn.
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    // The copy on descriptor 1 does not inherit close-on-exec, while both pipe ends do. The server
    // therefore holds the pipe only as its standard output, and the read below ends when the
    // server does.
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
  // SIGKILL gives the server no chance to tidy up, which is the point of the test. After waitpid
  // it is gone and can write no more. Resetting pid_ makes the destructor's second call do
  // nothing.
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

// libcurl takes any other return value as a failed write, and without a callback it would print
// the body to standard output.
size_t dropBody(char*, size_t size, size_t n, void*) {
  return size * n;
}

// Posts the settings to the dashboard's server; the status, 0 when the
// server did not answer.
long postSettings(CURL* curl, const std::string& url, const std::string& body) {
  // The address must end in a slash, as none is added here.
  std::string target = url + "api/settings";
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, dropBody);
  // Several threads use libcurl at once, so it must not rely on signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

TEST_F(SettingsTest, AServerKilledMidStormLeavesTheEntryWholeOrAbsent) {
  std::string entry = home + "/autostart/orvix-node.desktop";
  std::string whole;
  {
    // The block ends this server before the storm, so each round has one server alone on the
    // files.
    Devserve first(home);
    CURL* curl = curl_easy_init();
    ASSERT_EQ(postSettings(curl, first.url(), R"({"date":"us","autostart":true})"), 200);
    curl_easy_cleanup(curl);
    whole = readFile(entry);
  }
  ASSERT_NE(whole, "");

  std::mt19937 random(std::random_device{}());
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
          // A connection cut by the kill is neither answered nor failed, so it does not count as a
          // refusal.
          if (status == 0) break;  // killed
          ++(status == 200 ? answered : failed);
        }
        curl_easy_cleanup(curl);
      });
    }
    // Writes take turns, so most of the time one is under way.
    while (answered < 3) std::this_thread::yield();
    // Waits 0 to 199 ms more, so that the kill falls at a different point of a save in each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
    server.kill();
    // Set after the kill, so the reader also watches the moment of death and the pages are still
    // posting when it comes.
    over = true;
    for (auto& t : pages) t.join();
    reader.join();
    refused += failed;
    auto after = readIfThere(entry);
    // Absent is allowed: pages 0 and 3 switch the entry off on every second request, and the kill
    // may follow one of those.
    EXPECT_TRUE(!after || *after == whole) << "round " << round << ": " << after.value_or("");
    EXPECT_TRUE(validSettings(readIfThere(conf))) << "round " << round;
  }
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(seen.torn, 0) << "of " << seen.reads << " reads";
  EXPECT_EQ(seen.badSettings, 0) << "of " << seen.reads << " reads";

  // The next save, either way, leaves nothing of a killed writer.
  Devserve next(home);
  CURL* curl = curl_easy_init();
  // Covers both paths, writing the entry and deleting it, as each has to clear leftovers.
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
