// A bounded pool of worker threads: jobs beyond the workers wait their turn
// in order, so a burst of slow jobs never grows the process without bound.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvix {

class Pool {
 public:
  // Threads are started as jobs come, up to workers, and kept.
  explicit Pool(size_t workers);
  // Lets the running jobs finish and drops the waiting ones unrun.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // From any thread.
  void submit(std::function<void()> job);

 private:
  void work();

  const size_t workers_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace orvix
