// A wizard's run of the helper program, the state the pages follow, and the
// wizard's local API.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/json.h"

namespace orvix {

struct setupStep {
  std::string What;
  std::string State;
};

// The latest run as GET /api/setup serves it; members in the order of its keys.
struct setupState {
  int64_t Serial = 0;    // set in the served copy only
  bool Running = false;  // set in the served copy only
  std::vector<setupStep> Steps;
  int64_t Of = 0;
  bool Done = false;
  std::string Error;
  std::string Code;
  std::string Classic;
  std::string GUIError;
  std::vector<std::string> Said;
};

// The JSON object of a state: "error" and "gui_error" left out when empty,
// empty lists as null.
json::Record record(const setupState& st);

// One per wizard process.
struct Setup {
  std::string helper;
  std::function<Status(const std::string& url)> open;
  std::function<Result<std::string>(const std::string& start)> pick;
  std::function<void()> quit;

  std::mutex mu;
  bool running = false;
  setupState st;

  // How long an install or uninstall run may take, and a plan run.
  std::chrono::steady_clock::duration runLimit = std::chrono::minutes(30);
  std::chrono::steady_clock::duration planLimit = std::chrono::seconds(60);

  static constexpr size_t maxSaid = 100;

  Setup() = default;
  explicit Setup(std::string helperPath) : helper(std::move(helperPath)) {}
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  // Starts a run with the helper's arguments on a task of its own; false when
  // one is in progress or the last one succeeded.
  bool start(std::vector<std::string> args);
  // Carries out a run and records its end; stopping the token kills the helper.
  void run(const std::vector<std::string>& args, std::stop_token stop = {});
  // Folds one line of the helper's output, without its line end, into st.
  void line(std::string_view text);
  bool busy();
  // A copy of the state with Running and Serial filled in.
  setupState state();
  // Waits until no run is in progress.
  void wait();

  // The wizard's local API in front of fallback.
  http::Handler routes(http::Handler fallback);

 private:
  std::condition_variable idle_;
  std::jthread task_;  // last, so that it ends before the rest goes
};

// The helper's install arguments for a data folder and a capacity, each
// possibly empty, or the message that tells the page what is wrong.
Result<std::vector<std::string>> installArgs(std::string_view data, std::string_view capacity);

}  // namespace orvix
