// The helper program that the setup build carries; empty in the app build.
#pragma once

#include <cstddef>
#include <span>

extern "C" {
extern const unsigned char orvix_payload[];
extern const size_t orvix_payload_size;
}

namespace orvix {

inline std::span<const unsigned char> helperPayload() {
  return {orvix_payload, orvix_payload_size};
}

}  // namespace orvix
