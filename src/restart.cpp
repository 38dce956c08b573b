#include "restart.h"

namespace orvix {

const SelfFile& selfFile() {
  // A function-local static is initialised once, even by concurrent first callers.
  static const SelfFile self = [] {
    SelfFile f;
    auto path = os::selfPath();
    if (!path.ok()) return f;
    f.path = path.value();
    auto id = os::fileId(f.path);
    if (id.ok()) f.id = id.value();
    return f;
  }();
  return self;
}

bool replaced() {
  const SelfFile& self = selfFile();
  if (!self.id) return false;
  auto now = os::fileId(self.path);
  return now.ok() && !(now.value() == *self.id);
}

}  // namespace orvix
