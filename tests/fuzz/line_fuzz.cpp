// The wizard's folding of the helper's progress lines into the run state:
// the input is the helper's output, one line per line feed.
#include "faces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view out = fuzz::text(data, size);
  orvix::Setup s;
  while (!out.empty()) {
    size_t lf = out.find('\n');
    size_t steps = s.st.Steps.size();
    s.line(out.substr(0, lf));
    // A line adds one step at most, and the said lines keep to their cap.
    fuzz::require(s.st.Steps.size() <= steps + 1);
    fuzz::require(s.st.Said.size() <= orvix::Setup::maxSaid);
    out = lf == std::string_view::npos ? std::string_view() : out.substr(lf + 1);
  }
  fuzz::require(orvix::json::Value::accept(orvix::json::encode(orvix::record(s.state()))));
  return 0;
}
