// A request target as a transport takes it apart (path unescaped, query kept
// raw) and the routers of both faces: the first byte picks the method and
// the face, the rest is the target.
#include "faces.h"

namespace {

constexpr const char* methods[] = {"GET", "HEAD", "POST", "DELETE", "PUT", "OPTIONS"};

// Query values come back from their escaped form unchanged.
void checkQuery(const orvix::http::Request& req) {
  for (std::string_view key : {"to", "data", "capacity"}) {
    std::string value = req.queryValue(key);
    auto back = orvix::http::unescape(orvix::http::escapeQuery(value), true);
    fuzz::require(back && *back == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::Faces faces;
  if (size == 0) return 0;
  std::string_view target = fuzz::text(data + 1, size - 1);
  size_t q = target.find('?');
  auto path = orvix::http::unescape(target.substr(0, q), false);
  if (!path || path->empty() || path->front() != '/') return 0;  // the transports refuse these
  orvix::http::Request req;
  req.method = methods[data[0] % std::size(methods)];
  req.path = *path;
  req.query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
  req.body = std::make_unique<orvix::http::StringBody>("");
  checkQuery(req);
  fuzz::checkAnswer(faces.answer(data[0] & 0x80, req));
  return 0;
}
