#include "core/history.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/json.h"
#include "fixtures/scratch.h"

namespace orvix {
namespace {

constexpr int64_t base = 1'700'000'000 / 86400 * 86400;

const char* const fullDocument = R"({
  "helper": {"serial": 3},
  "node": {"state": "active", "enabled": true, "free": 900, "total": 4000},
  "relay": {"answered": true, "online": true, "since": 5,
            "stats": {"state": "active", "used": 1200, "down": 94000000, "up": 38000000,
                      "shards": 12, "windows": [0.99, 0.98, 0.97, 0.5]}},
  "updating": "", "move": null, "problems": []
})";

TEST(HistorySample, ReadsTheFiguresOfAWholeDocument) {
  Sample s = sampleOf({fullDocument, ""}, base);
  EXPECT_EQ(s.at, base);
  EXPECT_EQ(s.why, "");
  EXPECT_EQ(s.state, "active");
  EXPECT_TRUE(s.answered);
  EXPECT_TRUE(s.online);
  EXPECT_EQ(s.used, 1200);
  EXPECT_EQ(s.down, 94000000);
  EXPECT_EQ(s.up, 38000000);
  EXPECT_EQ(s.shards, 12);
  EXPECT_EQ(s.free, 900);
  EXPECT_EQ(s.total, 4000);
  EXPECT_EQ(s.windows[0], 0.99);
  EXPECT_EQ(s.windows[3], 0.5);
}

TEST(HistorySample, AReadThatFailedOrIsNoDocumentSaysWhy) {
  struct Case {
    StatusRead read;
    std::string why;
    std::string state;
    std::optional<int64_t> used;
    bool online;
  };
  const Case cases[] = {
      {{std::nullopt, "no_helper"}, "no_helper", "", std::nullopt, false},
      {{std::nullopt, "not_allowed"}, "not_allowed", "", std::nullopt, false},
      {{std::nullopt, "not_ready"}, "not_ready", "", std::nullopt, false},
      // What came of a cut answer is not read, even where it would decode.
      {{fullDocument, "cut"}, "cut", "", std::nullopt, false},
      {{R"({"node":{"state":"act)", ""}, "cut", "", std::nullopt, false},
      {{"[1,2]", ""}, "cut", "", std::nullopt, false},
      // No node set up: a whole read with nothing to count.
      {{R"({"node":null,"relay":{"answered":false,"online":false,"stats":null},"updating":""})",
        ""},
       "",
       "",
       std::nullopt,
       false},
      // Members of the wrong type are left out, the rest still counts.
      {{R"({"node":{"state":7},"relay":{"online":"yes","stats":{"used":"lots"}},"updating":""})",
        ""},
       "",
       "",
       std::nullopt,
       false},
      {{R"({"node":{"state":"failed"},"relay":{"online":true,"stats":{"used":5}}})", ""},
       "",
       "failed",
       5,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read.doc.value_or("no document") + " / " + c.read.why);
    Sample s = sampleOf(c.read, base);
    EXPECT_EQ(s.why, c.why);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.used, c.used);
    EXPECT_EQ(s.online, c.online);
  }
}

class HistoryTest : public ::testing::Test {
 protected:
  History::Options options() {
    History::Options o;
    o.path = dir / "history.db";
    o.clock = [this] { return now.load(); };
    o.say = [this](std::string_view line) {
      std::lock_guard lock(mu);
      said.emplace_back(line);
    };
    return o;
  }

  test::Scratch dir;
  std::atomic<int64_t> now{base};
  std::mutex mu;
  std::vector<std::string> said;
};

TEST_F(HistoryTest, WritesEverySampleQueuedBeforeItEnds) {
  {
    History history(options());
    for (int i = 0; i < 40; ++i) {
      now = base + 15 * i;
      history.take({fullDocument, ""});
    }
    history.take({std::nullopt, "no_helper"});
  }
  auto got = readHistory(dir / "history.db", *findSpan("24h"), now);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got.value().at.size(), 41u);
  EXPECT_EQ(got.value().at.front(), base);
  EXPECT_EQ(got.value().at[39], base + 15 * 39);
  EXPECT_EQ(got.value().why.back(), "no_helper");
  EXPECT_EQ(got.value().used.front(), 1200);
  EXPECT_TRUE(said.empty());
}

TEST_F(HistoryTest, MovesAsideAFileThatIsNoHistoryWithOneLine) {
  std::string junk =
      dir.file("history.db", "not a database, only text, and long enough" + std::string(4096, '.'));
  {
    History history(options());
    history.take({fullDocument, ""});
    history.take({fullDocument, ""});
  }
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("kept as " + junk + ".aside-"), std::string::npos) << said[0];
  auto got = readHistory(junk, *findSpan("24h"), now);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value().at.size(), 2u);
}

TEST_F(HistoryTest, AFolderItCannotMakeDropsTheSamplesWithOneLine) {
  History::Options o = options();
  // A plain file where the folder would be: no user may make a folder there.
  o.path = dir.file("in-the-way", "") + "/history.db";
  {
    History history(o);
    for (int i = 0; i < 5; ++i) history.take({fullDocument, ""});
  }
  ASSERT_EQ(said.size(), 1u) << said.back();
  EXPECT_NE(said[0].find("samples are dropped until writes work again"), std::string::npos);
}

// The route, in front of the pages' own handler.
struct Answer {
  int status;
  std::string body;
  std::string allow;
};

Answer ask(const http::Handler& h, const std::string& method, const std::string& path,
           const std::string& query) {
  http::Request req;
  req.method = method;
  req.path = path;
  req.query = query;
  req.body = std::make_unique<http::StringBody>("");
  http::RecordedResponse res;
  h(req, res);
  return {res.status, res.body, res.header("Allow")};
}

TEST_F(HistoryTest, TheRouteAnswersEachSpanAndRefusesOthers) {
  {
    History::Options o = options();
    o.queue = 5000;  // three days at once: none may be dropped
    History writer(o);
    for (int64_t t = base - 3 * 86400; t <= base; t += 60) {
      now = t;
      writer.take({t % 3600 < 600 ? std::nullopt : std::optional<std::string>(fullDocument),
                   t % 3600 < 600 ? "no_helper" : ""});
    }
  }
  History history(options());
  int passed = 0;
  auto pages = historyRoutes(history, [&passed](http::Request&, http::Response& res) {
    ++passed;
    res.writeHeader(204);
  });
  struct Case {
    std::string query;
    int status;
    int64_t step;
    size_t points;
  };
  const Case cases[] = {
      {"span=24h", 200, 0, 1440},
      {"span=7d", 200, 300, 3 * 288},
      {"span=30d", 200, 3600, 3 * 24},
      {"span=1y", 200, 86400, 3},
      {"span=2y", 400, 0, 0},
      {"span=24H", 400, 0, 0},
      {"span=", 400, 0, 0},
      {"", 400, 0, 0},
      {"span=24h%00", 400, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = ask(pages, "GET", "/api/history", c.query);
    EXPECT_EQ(a.status, c.status);
    auto doc = json::decodeFirst(a.body);
    ASSERT_TRUE(doc && doc->is_object()) << a.body;
    if (c.status != 200) {
      EXPECT_EQ(a.body, R"({"error":"span: 24h, 7d, 30d or 1y","why":""})"
                        "\n");
      continue;
    }
    EXPECT_EQ((*doc)["step"], c.step);
    EXPECT_EQ((*doc)["to"], base);
    for (const char* column : {"at", "n", "why", "used", "down", "up", "online", "active"})
      EXPECT_EQ((*doc)[column].size(), c.points) << column;
  }
  Answer day = ask(pages, "GET", "/api/history", "span=24h");
  auto doc = json::decodeFirst(day.body);
  ASSERT_TRUE(doc);
  // The first ten minutes of each hour the helper was away: the span's first
  // point is a minute into an hour, its tenth the first whole read after.
  EXPECT_EQ((*doc)["at"][0], base - 86400 + 60);
  EXPECT_EQ((*doc)["why"][0], "no_helper");
  EXPECT_TRUE((*doc)["used"][0].is_null());
  EXPECT_EQ((*doc)["online"][0], 0);
  EXPECT_EQ((*doc)["at"][9], base - 86400 + 600);
  EXPECT_EQ((*doc)["why"][9], "");
  EXPECT_EQ((*doc)["used"][9], 1200);
  EXPECT_EQ((*doc)["online"][9], 1);
  // The five-minute points: the hour's second one still without the helper,
  // its third whole.
  Answer week = ask(pages, "GET", "/api/history", "span=7d");
  auto weekDoc = json::decodeFirst(week.body);
  ASSERT_TRUE(weekDoc);
  size_t first = 0;
  while ((*weekDoc)["at"][first].get<int64_t>() % 3600 != 300) ++first;
  EXPECT_EQ((*weekDoc)["n"][first], 5);
  EXPECT_EQ((*weekDoc)["why"][first], "no_helper");
  EXPECT_EQ((*weekDoc)["online"][first], 0);
  EXPECT_TRUE((*weekDoc)["used"][first].is_null());
  EXPECT_EQ((*weekDoc)["n"][first + 1], 5);
  EXPECT_EQ((*weekDoc)["why"][first + 1], "");
  EXPECT_EQ((*weekDoc)["online"][first + 1], 1);
  EXPECT_EQ((*weekDoc)["used"][first + 1], 1200);

  EXPECT_EQ(ask(pages, "HEAD", "/api/history", "span=7d").status, 200);
  Answer post = ask(pages, "POST", "/api/history", "span=7d");
  EXPECT_EQ(post.status, 405);
  EXPECT_NE(post.allow.find("GET"), std::string::npos);
  EXPECT_EQ(passed, 0);
  for (const char* path : {"/api/status", "/api/history/7d", "/"})
    EXPECT_EQ(ask(pages, "GET", path, "").status, 204) << path;
  EXPECT_EQ(ask(pages, "POST", "/api/code", "").status, 204);
  EXPECT_EQ(passed, 4);
}

}  // namespace
}  // namespace orvix
