// What a wall clock a year ahead does to two simulated years of history:
// the rows of each kind before, after one sample a year ahead (a run under
// `faketime +365d` stopped after one tick), and after the clock is right
// again for half an hour; once with the store trusting that one sample's
// time, as the writer did before it doubted a leap, and once through the
// writer. Prints the counts; times nothing.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/history.h"
#include "history_sim.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t now = 1'765'800'000;
constexpr int64_t year = 365 * 86400;

int64_t count(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

void show(const std::string& path, const char* when, int64_t at) {
  auto week = orvix::readHistory(path, *orvix::findSpan("7d"), at);
  std::printf("  %-44s samples %6lld, five-minute %6lld, hourly %6lld; 7-day view %4zu points\n",
              when, static_cast<long long>(count(path, "SELECT COUNT(*) FROM sample")),
              static_cast<long long>(count(path, "SELECT COUNT(*) FROM summary WHERE res = 300")),
              static_cast<long long>(count(path, "SELECT COUNT(*) FROM summary WHERE res = 3600")),
              week.ok() ? week.value().at.size() : 0);
}

orvix::StatusRead document() {
  return {R"({"node":{"state":"active","free":9,"total":10},)"
          R"("relay":{"answered":true,"online":true,"stats":{"used":77}},"updating":""})",
          ""};
}

// One run of the writer: samples every 15 s from wall time from, count of them.
void run(const std::string& path, int64_t from, int samples) {
  int64_t wall = from, steady = 1000;
  orvix::History::Options o;
  o.path = path;
  o.clock = [&wall] { return wall; };
  o.steady = [&steady] { return steady; };
  o.queue = 1000;
  orvix::History h(o);
  for (int i = 0; i < samples; ++i, wall += 15, steady += 15) h.take(document());
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("orvix-history-clock-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string years = (dir / "years.db").string();
  if (auto done = orvix::devsim::fillHistory(years, now); !done.ok()) {
    std::fprintf(stderr, "history_clock_bench: %s\n", done.error().text.c_str());
    return 1;
  }
  for (bool writer : {false, true}) {
    std::string path = (dir / (writer ? "writer.db" : "trusting.db")).string();
    fs::copy_file(years, path, fs::copy_options::overwrite_existing);
    std::printf("%s\n", writer ? "through the writer, which doubts a leap:"
                               : "the store trusting one sample's time:");
    show(path, "two simulated years", now);
    if (writer) {
      run(path, now + year, 1);
    } else {
      std::string aside;
      auto store = orvix::HistoryStore::open(path, aside);
      auto s = orvix::sampleOf(document(), now + year);
      if (!store.ok() || !store.value()->add(s).ok()) return 1;
    }
    show(path, "after one sample a year ahead", now);
    run(path, now + 60, 120);
    show(path, "after half an hour with the clock right", now + 60 + 120 * 15);
  }
  fs::remove_all(dir);
  return 0;
}
