// The JSON body of every POST route of the dashboard and the wizard, through
// their routers: the first byte picks the route, the rest is the body.
#include "faces.h"

namespace {

struct Post {
  bool wizard;
  const char* path;
  const char* query;
};

constexpr Post posts[] = {
    {false, "/api/code", ""},
    {false, "/api/check", ""},
    {false, "/api/node/restart", ""},
    {false, "/api/folder", ""},
    {false, "/api/move", "to=%2Fmnt%2Fx"},
    {false, "/api/report", ""},
    {false, "/api/dashboard", ""},
    {false, "/api/fit", ""},
    {false, "/api/settings", ""},
    {true, "/api/setup/remove", ""},
    {true, "/api/setup/folder", ""},
    {true, "/api/setup/install", ""},
    {true, "/api/setup/dashboard", ""},
    {true, "/api/setup/close", ""},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::Faces faces;
  if (size == 0) return 0;
  const Post& post = posts[data[0] % std::size(posts)];
  orvix::http::Request req;
  req.method = "POST";
  req.path = post.path;
  req.query = post.query;
  req.body = std::make_unique<orvix::http::StringBody>(std::string(fuzz::text(data + 1, size - 1)));
  fuzz::checkAnswer(faces.answer(post.wizard, req));
  return 0;
}
