/*
 * Cuts chunks at line feeds and gathers a line's pieces in one buffer, whose text the receiver may
 * read only during its call.
 */
#include "os/lines.h"

#include "os/process.h"

namespace orvix::process {

void Lines::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    size_t nl = chunk.find('\n');
    std::string_view part = chunk.substr(0, nl);
    if (!skipping_) {
      // The 1 counts the line feed; a longer line is dropped whole, not cut.
      if (buf_.size() + part.size() + 1 > maxLine) {
        skipping_ = true;
        buf_.clear();
      } else {
        buf_.append(part);
      }
    }
    if (nl == std::string_view::npos) return;
    if (!skipping_) emit();
    skipping_ = false;
    buf_.clear();
    chunk.remove_prefix(nl + 1);
  }
}

void Lines::finish() {
  if (!skipping_ && !buf_.empty()) emit();
  buf_.clear();
}

void Lines::emit() {
  std::string_view l = buf_;
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  to_(l);
}

}  // namespace orvix::process
