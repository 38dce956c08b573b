#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace orvix::log {

void print(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp + std::string(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void fatal(std::string_view message) {
  print(message);
  // Like an immediate exit: nothing registered to run at exit gets a say.
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace orvix::log
