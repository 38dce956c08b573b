#include "shell/gtk/shell_gtk_page_out.h"

#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

namespace orvix::shell {

bool givesBack(const char* line) {
  uintptr_t start = 0, end = 0;
  char perms[5] = {};
  unsigned long inode = 0;
  int path = 0;
  if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %*x %*x:%*x %lu %n", &start, &end, perms,
                  &inode, &path) < 4 ||
      path == 0)
    return false;
  const char* name = line + path;
  // An inode of 0 is anonymous memory or one of the kernel's own areas.
  if (inode == 0 || name[0] != '/') return false;
  // A shared writable mapping is memory that processes talk through, and its
  // dirty pages would have to be written first.
  if (perms[3] == 's' && perms[1] == 'w') return false;
  // Device memory (the graphics driver's buffers) is no page cache, and a
  // deleted file is most often shared memory (memfd) that only swap holds.
  if (std::strncmp(name, "/dev/", 5) == 0) return false;
  size_t n = std::strcspn(name, "\n");
  static constexpr char deleted[] = " (deleted)";
  constexpr size_t tail = sizeof deleted - 1;
  return !(n >= tail && std::strncmp(name + n - tail, deleted, tail) == 0);
}

PagedOut pageOut() {
  PagedOut out;
  std::unique_ptr<FILE, int (*)(FILE*)> maps(std::fopen("/proc/self/maps", "re"), &std::fclose);
  if (!maps) return out;
  // A line is an address range, its flags and a path of at most PATH_MAX.
  char line[4352];
  while (std::fgets(line, sizeof line, maps.get())) {
    if (!std::strchr(line, '\n')) {
      // A longer path than any file's: skip the rest of the line.
      int c;
      while ((c = std::fgetc(maps.get())) != EOF && c != '\n') {
      }
      continue;
    }
    if (!givesBack(line)) continue;
    uintptr_t start = 0, end = 0;
    std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR, &start, &end);
    // The kernel reclaims what it can and skips the rest; a refusal (a
    // locked or special mapping) leaves it as it was, which is fine.
    if (madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT) == 0) {
      ++out.areas;
      out.bytes += end - start;
    }
  }
  return out;
}

}  // namespace orvix::shell
