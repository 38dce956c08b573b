// The settings file's text as the dashboard reads it at start.
#include "core/settings.h"
#include "core/words.h"
#include "faces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvix::StoredSettings got = orvix::decodeStored(fuzz::text(data, size));
  fuzz::require(orvix::dateForms.contains(got.date));
  return 0;
}
