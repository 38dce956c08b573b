// The running program file's identity, and whether it has been replaced.
#pragma once

#include <optional>
#include <string>

#include "os.h"

namespace orvix {

struct SelfFile {
  std::string path;              // empty when the system could not tell
  std::optional<os::FileId> id;  // none when the file could not be read
};

// The file at path as it is now.
SelfFile identify(std::string path);

// Taken on the first call, from any thread, and the same ever after.
const SelfFile& selfFile();

// True when the file now at selfFile's path is another file than the one started.
bool replaced();
bool replaced(const SelfFile& self);

}  // namespace orvix
