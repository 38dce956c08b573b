// Standard output cut into lines as it arrives, for the line readers of
// process.h.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvix::process {

class Lines {
 public:
  explicit Lines(const std::function<void(std::string_view)>& to) : to_(to) {}

  // Hands over every line that chunk completes.
  void feed(std::string_view chunk);
  // Hands over a last line that has no line feed.
  void finish();

 private:
  void emit();

  const std::function<void(std::string_view)>& to_;
  std::string buf_;
  bool skipping_ = false;
};

}  // namespace orvix::process
