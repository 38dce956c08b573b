#include "restart.h"

namespace orvix {

SelfFile identify(std::string path) {
  SelfFile f{std::move(path), std::nullopt};
  auto id = os::fileId(f.path);
  if (id.ok()) f.id = id.value();
  return f;
}

const SelfFile& selfFile() {
  // A function-local static is initialised once, even by concurrent first callers.
  static const SelfFile self = [] {
    auto path = os::selfPath();
    return path.ok() ? identify(path.value()) : SelfFile{};
  }();
  return self;
}

bool replaced() {
  return replaced(selfFile());
}

bool replaced(const SelfFile& self) {
  if (!self.id) return false;
  auto now = os::fileId(self.path);
  return now.ok() && !(now.value() == *self.id);
}

}  // namespace orvix
