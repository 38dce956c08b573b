/*
 * Exercises the settings store twice over: by direct calls that read, change and query one JSON
 * file, and by posts to the paths that save settings or fit the window. The usual pattern is to
 * put a file at conf, act, then check both the parsed values and the exact bytes, since member
 * order and omitted members are part of the format. Reading falls back to defaults (date eu,
 * window 480 by 565) where nothing usable is found, so many expectations are those defaults. A
 * write starts from what a read returns, which is why a damaged file ends as defaults plus the
 * change.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "core/helper.h"
#include "fixtures/settings_home.h"
#include "fixtures/user.h"
#include "os/os.h"

namespace orvix {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public test::SettingsHome {};

TEST_F(SettingsTest, TheFileLivesInTheConfigHome) {
  EXPECT_EQ(conf, home + "/orvix-node/settings.json");
}

// Stored values and the opening size are checked apart, because a size outside the limits is still
// read as written and just not used. With 400 by 900 the read gives 400 and 900, yet size()
// answers 480 by 565; 420 by 520 is accepted and 8193 is too wide. An unknown date becomes eu
// without harming the size beside it, whereas a width that is text or 10.5 turns the whole result
// into defaults, date included.
TEST_F(SettingsTest, ReadsTheFileOrTheDefaults) {
  struct Case {
    std::optional<std::string> file;
    std::string date;
    int64_t width, height;
    WindowSize opens;
    bool notice = false;
    bool background = false;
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
      {R"({"date":"us","width":1000,"height":900,"trayNotice":true})",
       "us",
       1000,
       900,
       {1000, 900},
       true},
      {R"({"trayNotice":false})", "eu", 0, 0, {480, 565}, false},
      {R"({"date":"us","backgroundNotice":true})", "us", 0, 0, {480, 565}, false, true},
      {R"({"trayNotice":true,"backgroundNotice":"yes"})", "eu", 0, 0, {480, 565}, true, false},
      // A later member of a wrong type costs only itself.
      {R"({"date":"us","width":1000,"height":900,"trayNotice":"yes"})",
       "us",
       1000,
       900,
       {1000, 900},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("no file"));
    // The same path serves every row, so the last row's file has to go, or the row without a file
    // would read it.
    fs::remove(conf);
    if (c.file) writeFile(conf, *c.file);
    StoredSettings s = stored(conf);
    EXPECT_EQ(s.date, c.date);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(size(conf), c.opens);
    EXPECT_EQ(s.trayNotice, c.notice);
    EXPECT_EQ(trayNoticeShown(conf), c.notice);
    EXPECT_EQ(s.backgroundNotice, c.background);
    EXPECT_EQ(backgroundNoticeShown(conf), c.background);
  }
}

// What the log said while f ran.
template <class F>
std::string logged(F f) {
  ::testing::internal::CaptureStderr();
  // The test framework allows one stderr capture at a time, so f must not start another.
  f();
  return ::testing::internal::GetCapturedStderr();
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Steps on by one character rather than by the length of part, so overlapping matches count too:
  // "aa" is found twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(SettingsTest, OnlyASmallRegularFileIsRead) {
  const std::string date = R"({"date":"us"})";
  // The object is 13 bytes, so 65523 spaces bring the file to exactly 65536, the largest size
  // still read.
  writeFile(conf, date + std::string((64 << 10) - date.size(), ' '));
  EXPECT_EQ(stored(conf).date, "us") << "a file of 64 KiB is read";

  struct Case {
    const char* name;
    std::function<void()> make;
    std::string says;
  };
  const Case cases[] = {
      {"one byte more",
       [&] { writeFile(conf, date + std::string((64 << 10) + 1 - date.size(), ' ')); },
       conf + " is larger than 65536 bytes"},
      {"a folder",
       [&] {
         // The previous case left a regular file under this name, and a folder cannot be created
         // over it.
         fs::remove(test::Scratch::local(conf));
         fs::create_directories(test::Scratch::local(conf));
       },
       conf + " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // Three reads of the same bad file must give one log line. The second case uses the same path
    // and still expects its own line, so the reason counts as well as the path.
    auto said = logged([&] {
      EXPECT_EQ(stored(conf).date, "eu");
      EXPECT_EQ(size(conf), (WindowSize{480, 565}));
      EXPECT_EQ(stored(conf).date, "eu");
    });
    EXPECT_EQ(count(said, "settings: " + c.says + "; the settings are the defaults\n"), 1u) << said;
    EXPECT_EQ(count(said, "\n"), 1u) << "said once: " << said;
  }
}

TEST(SettingsFolder, MayBeNamedBeyondAscii) {
  test::Scratch scratch;
  std::string home = scratch / "Zoë Ærø 日本";
  test::OwnUser user(home);
  auto conf = settingsFiles();
  ASSERT_EQ(conf, home + "/orvix-node/settings.json");
  ASSERT_TRUE(store(conf, [](StoredSettings& s) { s.date = "us"; }).ok());
  EXPECT_TRUE(fs::is_regular_file(test::Scratch::local(conf)));
  EXPECT_EQ(stored(conf).date, "us");
}

TEST_F(SettingsTest, ADamagedFileIsReplacedByTheNextWrite) {
  writeFile(conf, "{\"date\":\"us\",\"width\":");
  // The date in the broken text is not rescued: the file reads as defaults, so eu is written
  // beside the new width.
  ASSERT_TRUE(store(conf, [](StoredSettings& s) { s.width = 700; }).ok());
  EXPECT_EQ(readFile(conf), R"({"date":"eu","width":700})");
  EXPECT_FALSE(fs::exists(conf + ".tmp"));
}

TEST_F(SettingsTest, WithoutAConfigFolderWritesFail) {
  auto err = store("", [](StoredSettings&) {});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().text, "no config folder");
  EXPECT_EQ(stored("").date, "eu");
}

// Each store() is a read, a change and a write that must not interleave with another, or two
// threads would start from the same number and one step would vanish. Four threads add 1 to the
// width 25 times and four do so to the height, so both must end at exactly 100.
TEST_F(SettingsTest, ConcurrentWritersLoseNoChange) {
  constexpr int writers = 8, each = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        ASSERT_TRUE(store(conf, [&](StoredSettings& s) {
                      if (t % 2)
                        s.width += 1;
                      else
                        s.height += 1;
                    }).ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  StoredSettings s = stored(conf);
  EXPECT_EQ(s.width, writers / 2 * each);
  EXPECT_EQ(s.height, writers / 2 * each);
}

// The least size kept is 420 by 520, so 419 and 519 each fail by one. There is no such upper check
// here: 9000 is stored, and size() is what declines to open at it.
TEST_F(SettingsTest, KeepSizeStoresOnlyWhatTheWindowMayBe) {
  keepSize(conf, 419, 600);
  keepSize(conf, 600, 519);
  keepSize(conf, 480, 565);  // the size it opens at already
  EXPECT_FALSE(fs::exists(conf));
  keepSize(conf, 9000, 600);
  EXPECT_EQ(stored(conf).width, 9000);
  EXPECT_EQ(size(conf), (WindowSize{480, 565}));
  keepSize(conf, 700, 800);
  EXPECT_EQ(readFile(conf), R"({"date":"eu","width":700,"height":800})");
}

// The notice's mark comes last and only once set, so that a file without it
// is byte for byte what earlier versions wrote, and their reading, which
// ignores members it does not know, keeps the size and date beside it.
TEST_F(SettingsTest, TheTrayNoticeIsKeptBesideTheOtherValues) {
  keepSize(conf, 700, 800);
  EXPECT_FALSE(trayNoticeShown(conf));
  keepTrayNoticeShown(conf);
  EXPECT_TRUE(trayNoticeShown(conf));
  EXPECT_EQ(readFile(conf), R"({"date":"eu","width":700,"height":800,"trayNotice":true})");
  // Saving another value after the notice shows that a write carries over members it does not
  // change.
  keepSize(conf, 710, 800);
  EXPECT_EQ(readFile(conf), R"({"date":"eu","width":710,"height":800,"trayNotice":true})");
  StoredSettings s = stored(conf);
  EXPECT_EQ(s.width, 710);
  EXPECT_TRUE(s.trayNotice);
  EXPECT_FALSE(backgroundNoticeShown(conf));
  keepBackgroundNoticeShown(conf);
  EXPECT_TRUE(backgroundNoticeShown(conf));
  EXPECT_EQ(readFile(conf),
            R"({"date":"eu","width":710,"height":800,"trayNotice":true,"backgroundNotice":true})");
}

// A save states the whole choice: leaving out autostart means false and removes the entry. Unlike
// the file reader, which ignores unknown members, a post with one is refused. The last refused
// body would be a proper save but for its 1100 spaces, so its length is the cause. The stored date
// stays us, although some refused bodies said eu.
TEST_F(SettingsTest, SavingTheSettings) {
  auto saved = post("/api/settings", R"({"date":"us","autostart":true})");
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, "{\"date\":\"us\",\"autostart\":true}\n");
  EXPECT_TRUE(os::autostart());

  auto onlyDate = post("/api/settings", R"({"date":"us"})");
  EXPECT_EQ(onlyDate.body, "{\"date\":\"us\",\"autostart\":false}\n");
  EXPECT_FALSE(os::autostart());
  EXPECT_FALSE(fs::exists(home + "/autostart/orvix-node.desktop"));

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
  EXPECT_EQ(stored(conf).date, "us");
}

TEST_F(SettingsTest, SavingWithoutAConfigFolderLeavesStartAtLogInAlone) {
  ASSERT_TRUE(os::setAutostart(true, "/opt/orvix node").ok());
  // With no place for the file, the save must fail before autostart is touched, or the user would
  // get an error and a changed log-in entry together.
  helper->conf = "";
  auto res = post("/api/settings", R"({"date":"eu","autostart":false})");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "{\"error\":\"the settings could not be saved\",\"why\":\"\"}\n");
  EXPECT_TRUE(os::autostart());
}

// The answer is 204 whether or not the window grows, so the fitted list is the thing to check.
// Whole numbers from 1 to 799 count. Any kept size stops the growing, even 400 by 900, which is
// too narrow for the window to open at.
TEST_F(SettingsTest, FitGrowsTheWindowOnlyBeforeASizeIsKept) {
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
  writeFile(conf, R"({"date":"eu","width":400,"height":900})");
  fitted.clear();
  post("/api/fit", R"({"over":40})");
  EXPECT_TRUE(fitted.empty());
}

TEST_F(SettingsTest, AFailedWriteLeavesNoTemporaryFile) {
  // A folder where the file should be makes the rename fail, root or not.
  fs::create_directories(test::Scratch::local(conf + "/held"));
  EXPECT_FALSE(store(conf, [](StoredSettings& s) { s.date = "us"; }).ok());
  EXPECT_FALSE(fs::exists(test::Scratch::local(conf + ".tmp")));
}

}  // namespace
}  // namespace orvix
