// What forwarding through the local API costs next to asking the helper's
// socket directly, and what a 4 MiB answer costs in time and memory.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "core/helper.h"
#include "core/helper_client.h"
#include "devhttp.h"

namespace {

// The most memory the process has held so far, in KiB.
long peakRss() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

namespace {

const std::string statusDoc =
    R"({"helper":{"serial":118},"node":{"state":"active","enabled":true,)"
    R"("serial":118,"failed":0,"capacity":2000000000000,"data":"/srv/orvix","free":812345678901,)"
    R"("total":3000000000000},"relay":{"answered":1765700000,"online":true,"since":1765000000,)"
    R"("stats":{"state":"active","used":512345678901,"tier":2,"down":81234567,"up":23456789,)"
    R"("shards":123456,"asked":98765,"passed":98001,"windows":[0.999,0.998,0.997,0.995],)"
    R"("epoch":42,"uptime":[1,1,1,0.98,1,1,0.99,1,1,1,1,1,1,0.97,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]}},)"
    R"("updating":"","move":null,"problems":[],"classic":""})";

std::string bigBody(4 << 20, 'x');

// The stand-in helper service, one for the whole run.
struct Fixture {
  std::string dir = "/tmp/orvix-bench-" + std::to_string(::getpid());
  std::string sock = dir + "/api.sock";
  std::unique_ptr<orvix::devhttp::Server> server;
  std::unique_ptr<orvix::Helper> helper;
  orvix::http::Handler handler;

  Fixture() {
    std::filesystem::create_directories(dir);
    auto fd = orvix::devhttp::listenUnix(sock);
    if (!fd.ok()) std::abort();
    server = std::make_unique<orvix::devhttp::Server>(
        fd.value(), [](orvix::http::Request& req, orvix::http::Response& res) {
          res.setHeader("Content-Type", "application/json");
          if (req.path == "/v1/big") {
            for (size_t at = 0; at < bigBody.size(); at += 65536) {
              if (!res.write(std::string_view(bigBody).substr(at, 65536))) return;
            }
            return;
          }
          res.write(statusDoc);
        });
    helper = orvix::newHelper(sock, [](const std::string&) { return orvix::Status(); });
    handler = helper->routes([](orvix::http::Request&, orvix::http::Response&) {});
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A page that reads the answer and keeps only its length.
class CountingResponse : public orvix::http::Response {
 public:
  void setHeader(const std::string&, const std::string&) override {}
  void writeHeader(int s) override { status = s; }
  bool write(std::string_view data) override {
    bytes += data.size();
    return true;
  }
  void fail() override { failed = true; }
  int status = 0;
  bool failed = false;
  size_t bytes = 0;
};

void throughHandler(benchmark::State& state, const std::string& path) {
  auto& f = fixture();
  size_t bytes = 0;
  for (auto _ : state) {
    orvix::http::Request req;
    req.method = "GET";
    req.path = path;
    req.body = std::make_unique<orvix::http::StringBody>("");
    CountingResponse res;
    f.handler(req, res);
    if (res.status != 200 || res.failed) state.SkipWithError("the forward failed");
    bytes += res.bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_StatusThroughHandler(benchmark::State& state) {
  throughHandler(state, "/api/status");
}

size_t discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

void BM_StatusStraightToSocket(benchmark::State& state) {
  auto& f = fixture();
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, f.sock.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, "http://helper/v1/status");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  for (auto _ : state) {
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("the request failed");
  }
  curl_easy_cleanup(curl);
}

void BM_ForwardFourMiB(benchmark::State& state) {
  auto& f = fixture();
  // The big answer is reached through the status route's machinery with
  // another helper path, so only the forwarding is measured.
  long before = peakRss();
  size_t bytes = 0;
  for (auto _ : state) {
    orvix::http::Request req;
    req.method = "GET";
    req.path = "/api/status";
    req.body = std::make_unique<orvix::http::StringBody>("");
    CountingResponse res;
    f.helper->passBody(res, req, "GET", "/v1/big", nullptr);
    if (res.bytes != bigBody.size() || res.failed) state.SkipWithError("short answer");
    bytes += res.bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // The 4 MiB answer and the stand-in helper's copy are made before this
  // starts, so growth here is what forwarding itself held at its peak.
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(peakRss() - before);
}

// The big forward runs first, before 16 threads at once have raised the
// process's high-water mark of memory.
BENCHMARK(BM_ForwardFourMiB)->UseRealTime();
BENCHMARK(BM_StatusThroughHandler)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_StatusStraightToSocket)->Threads(1)->Threads(16)->UseRealTime();

// Prints, after the table, how much the handler adds per request.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // With n threads at once, real time per iteration is the wall time
      // each request waited for, divided by n: scale it back to latency.
      times_[r.benchmark_name()] = r.GetAdjustedRealTime() * static_cast<double>(r.threads);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (int threads : {1, 16}) {
      std::string suffix = "/real_time/threads:" + std::to_string(threads);
      double h = times_["BM_StatusThroughHandler" + suffix];
      double s = times_["BM_StatusStraightToSocket" + suffix];
      if (h > 0 && s > 0) {
        std::printf(
            "GET /api/status, %2d at once: %.1f us through the handler, %.1f us straight, ratio "
            "%.2f\n",
            threads, h / 1000, s / 1000, h / s);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
