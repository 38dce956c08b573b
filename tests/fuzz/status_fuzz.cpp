// The helper's status document as the tray reads its line and the watch its
// serial.
#include "faces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc = fuzz::text(data, size);
  if (auto tray = orvix::trayStatus(doc); tray && !tray->updating.empty()) {
    fuzz::require(tray->line == "not set up" || tray->line == "updating " + tray->updating);
  }
  orvix::helperSerial(doc);
  return 0;
}
