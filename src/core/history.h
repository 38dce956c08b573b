// The node over time: a sample from each status read the tray loop makes,
// written by one task of its own so that the loop never waits on the disk,
// and the local API route the dashboard's History view reads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/http.h"
#include "core/helper.h"
#include "core/history_store.h"

namespace orvix {

// The sample of one status read at time at: the document's figures when it
// came whole and reads as a status, else a sample that says why not.
Sample sampleOf(const StatusRead& read, int64_t at);

// The history file in the app's data folder; empty when there is no such folder.
std::string historyFile();

// Unix seconds now, the clock of the product.
int64_t unixSeconds();

class History {
 public:
  struct Options {
    std::string path;
    std::function<int64_t()> clock = unixSeconds;
    // Where the task's one line per failure goes.
    std::function<void(std::string_view)> say;
    size_t queue = 64;  // samples waiting at most; more are dropped
  };

  // Starts the writer task, which opens the file before its first write.
  explicit History(Options options);
  // Writes what is queued, then ends the task.
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Queues the sample of this read, timed by the clock; never waits on the file.
  void take(const StatusRead& read);
  void add(Sample s);

  // The span's points up to the clock's now.
  Result<Series> series(const Span& span) const;

 private:
  void work(std::stop_token stop);
  void write(const Sample& s);

  Options opts_;
  std::unique_ptr<HistoryStore> store_;  // the task's alone
  bool failing_ = false;                 // the task's alone
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<Sample> queue_;
  bool behind_ = false;
  std::jthread task_;  // last: it ends before the rest goes
};

// GET /api/history?span=NAME in front of next, which gets every other path.
http::Handler historyRoutes(const History& history, http::Handler next);

}  // namespace orvix
