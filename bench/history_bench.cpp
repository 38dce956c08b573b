// The history's costs on two simulated years: one sample's write (with the
// summarising and the dropping it brings), the page's query of each span
// and its answer, and the file's size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/history.h"
#include "history_sim.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t now = 1'765'800'000;

// The two years, filled once for the whole run, in a folder of the run's own.
struct Years {
  Years() {
    dir = fs::temp_directory_path() / ("orvix-history-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    path = (dir / "history.db").string();
    auto began = std::chrono::steady_clock::now();
    auto done = orvix::devsim::fillHistory(path, now);
    if (!done.ok()) {
      std::fprintf(stderr, "history_bench: %s\n", done.error().text.c_str());
      std::exit(1);
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::fprintf(
        stderr, "two simulated years: %.1f s to fill, the file %.2f MB (and its WAL %.2f MB)\n",
        took, static_cast<double>(fs::file_size(path)) / 1e6,
        fs::exists(path + "-wal") ? static_cast<double>(fs::file_size(path + "-wal")) / 1e6 : 0.0);
  }
  ~Years() { fs::remove_all(dir); }
  fs::path dir;
  std::string path;
};

Years& years() {
  static Years y;
  return y;
}

// On a copy of the two years: the samples it adds, past their end, would
// drop the last two days' samples that the queries below read.
void WriteOneSample(benchmark::State& state) {
  std::string copy = (years().dir / "written.db").string();
  fs::copy_file(years().path, copy, fs::copy_options::overwrite_existing);
  std::string aside;
  auto store = orvix::HistoryStore::open(copy, aside);
  if (!store.ok()) return state.SkipWithError(store.error().text.c_str());
  int64_t at = now;
  for (auto _ : state) {
    at += 15;
    auto s = orvix::devsim::simulatedSample(at, now - 2 * 365 * 86400);
    if (!s) continue;
    if (!store.value()->add(*s).ok()) state.SkipWithError("write failed");
  }
}
BENCHMARK(WriteOneSample)->Unit(benchmark::kMicrosecond);

// The route as the page asks it: the query and the JSON answer.
void AskSpan(benchmark::State& state, const char* span) {
  orvix::History::Options o;
  o.path = years().path;
  o.clock = [] { return now; };
  orvix::History history(o);
  auto pages = orvix::historyRoutes(history, [](orvix::http::Request&, orvix::http::Response&) {});
  size_t bytes = 0;
  for (auto _ : state) {
    orvix::http::Request req;
    req.method = "GET";
    req.path = "/api/history";
    req.query = std::string("span=") + span;
    req.body = std::make_unique<orvix::http::StringBody>("");
    orvix::http::RecordedResponse res;
    pages(req, res);
    if (res.status != 200) state.SkipWithError(res.body.c_str());
    bytes = res.body.size();
  }
  state.counters["answer_kB"] = static_cast<double>(bytes) / 1e3;
}
BENCHMARK_CAPTURE(AskSpan, 24h, "24h")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AskSpan, 7d, "7d")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AskSpan, 30d, "30d")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AskSpan, 1y, "1y")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
