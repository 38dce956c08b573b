// How fast the wizard folds the helper's lines and serves its state.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/setup.h"

namespace orvix {
namespace {

// Steps 1 and 2 each run and then finish, but step 3 only starts, so when fold wraps round, step 1
// follows an unfinished step 3.
const std::vector<std::string> progress{
    R"({"step":1,"of":5,"what":"Checking the data folder","state":"run"})",
    R"({"step":1,"of":5,"what":"Checking the data folder","state":"done"})",
    R"({"step":2,"of":5,"what":"Fetching the node","state":"run"})",
    R"({"step":2,"of":5,"what":"Fetching the node","state":"done"})",
    R"({"step":3,"of":5,"what":"Writing the configuration","state":"run"})",
};

// None of these is valid JSON: one is plain, one is padded with spaces, and one has a brace only
// in mid-line.
const std::vector<std::string> said{
    "Removing the node service",
    "  Removed /var/lib/orvix/node/config.yaml  ",
    "not quite {json",
};

const std::vector<std::string> mixed{
    progress[0],
    said[0],
    progress[1],
    progress[2],
    said[1],
    progress[3],
    R"({"code":"QX7P-2M4K-9WZD","classic":"","gui_error":""})",
};

// One Setup takes the lines of the whole run, so whatever it keeps carries over from one pass
// through the list to the next.
void fold(benchmark::State& state, const std::vector<std::string>& lines) {
  Setup s;
  size_t i = 0;
  for (auto _ : state) {
    s.line(lines[i]);
    // The index wraps only after a line is read, so the list must not be empty; five lines give 0
    // to 4, then 0 again.
    if (++i == lines.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("lines");
}

void BM_FoldProgressLines(benchmark::State& state) {
  fold(state, progress);
}
void BM_FoldSaidLines(benchmark::State& state) {
  fold(state, said);
}
void BM_FoldMixedLines(benchmark::State& state) {
  fold(state, mixed);
}
BENCHMARK(BM_FoldProgressLines);
BENCHMARK(BM_FoldSaidLines);
BENCHMARK(BM_FoldMixedLines);

// A run that announced 100 steps and said 100 lines.
void fill(Setup& s) {
  for (int i = 1; i <= 100; i++) {
    // For i = 7 the pieces join into {"step":7,"of":100,"what":"Step number 7 of the install, with
    // <some> & words","state":"done"}.
    s.line(R"({"step":)" + std::to_string(i) + R"(,"of":100,"what":"Step number )" +
           std::to_string(i) + R"( of the install, with <some> & words","state":"done"})");
    s.line("The helper says line " + std::to_string(i) + " of its output, as a person reads it");
  }
  s.line(R"({"code":"QX7P-2M4K-9WZD","classic":"node-42","gui_error":""})");
}

void BM_CopyState(benchmark::State& state) {
  Setup s;
  fill(s);
  // Filling comes before the loop and stays out of the time; DoNotOptimize keeps the unused copy
  // from being dropped.
  for (auto _ : state) benchmark::DoNotOptimize(s.state());
}
BENCHMARK(BM_CopyState);

void BM_CopyAndEncodeState(benchmark::State& state) {
  Setup s;
  fill(s);
  size_t bytes = 0;
  for (auto _ : state) {
    // The state is taken afresh on each pass, so this time includes what BM_CopyState measures.
    auto text = json::encode(record(s.state()));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CopyAndEncodeState);

void BM_ServeState(benchmark::State& state) {
  Setup s;
  fill(s);
  auto h = s.routes([](http::Request&, http::Response& res) { res.writeHeader(404); });
  for (auto _ : state) {
    // Request and response are built anew inside the loop, so their setup counts towards the time.
    http::Request req;
    req.method = "GET";
    req.path = "/api/setup";
    req.body = std::make_unique<http::StringBody>("");
    http::RecordedResponse res;
    h(req, res);
    benchmark::DoNotOptimize(res.body);
  }
}
BENCHMARK(BM_ServeState);

}  // namespace
}  // namespace orvix

BENCHMARK_MAIN();
