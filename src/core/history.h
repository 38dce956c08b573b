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
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/http.h"
#include "core/helper.h"
#include "core/history_store.h"
#include "os/os.h"

namespace orvix {

// The sample of one status read at time at: the document's figures when it
// came whole and reads as a status, else a sample that says why not.
Sample sampleOf(const StatusRead& read, int64_t at);

// The history file in the app's data folder; empty when there is no such folder.
std::string historyFile();

// Unix seconds now, the clock of the product.
int64_t unixSeconds();
// Seconds of a clock that only runs forward, for telling a wall clock that
// jumped from time that passed.
int64_t steadySeconds();

class History {
 public:
  struct Options {
    std::string path;
    std::function<int64_t()> clock = unixSeconds;
    std::function<int64_t()> steady = steadySeconds;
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

  // How far a new wall clock may run ahead of the one the writer follows
  // before it is doubted, and how long a doubted one must hold, by the
  // steady clock, before its samples may summarise and drop.
  static constexpr int64_t leap = 3600;
  static constexpr int64_t settle = 600;

  // The span's points up to the clock's now, its days the zone's.
  Result<Series> series(const Span& span, const Zone& zone = {}) const;

 private:
  // A sample with the steady clock's time of its taking.
  struct Taken {
    Sample s;
    int64_t steady;
  };
  // A wall clock that does not agree with the one followed: its offset from
  // the steady clock, and since when it has held.
  struct Doubt {
    int64_t offset;
    int64_t since;
  };

  void work(std::stop_token stop);
  void write(const Taken& t);
  bool settles(const Taken& t);
  Status here();

  Options opts_;
  // The task's alone:
  std::unique_ptr<HistoryStore> store_;
  os::FileId storeId_;  // the file the store has open
  bool failing_ = false;
  std::optional<int64_t> followed_;  // the wall clock's offset that is believed
  std::optional<Doubt> doubt_;

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<Taken> queue_;
  bool behind_ = false;
  std::jthread task_;  // last: it ends before the rest goes
};

// GET /api/history?span=NAME in front of next, which gets every other path.
http::Handler historyRoutes(const History& history, http::Handler next);

}  // namespace orvix
