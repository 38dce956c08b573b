// Giving a hidden window's memory back to the kernel: shared by the program
// and its web process extension, so it holds no GTK and no WebKit.
#pragma once

#include <cstddef>

namespace orvix::shell {

// The name of the message that asks a window's web process for a page-out.
inline constexpr char pageOutMessage[] = "orvix.page-out";

// What a page-out asked of the kernel.
struct PagedOut {
  size_t areas = 0;  // mappings advised
  size_t bytes = 0;  // their size, resident or not
};

// Asks the kernel to reclaim at once this process's pages that it can read
// again from their files: the mappings of files on disk that nothing writes
// through (program, libraries, fonts, data files). The kernel takes only the
// pages no other process maps, writes nothing back, and reads each page in
// again on its next touch. Anonymous memory (heaps, stacks, the script
// engine), memory shared with other processes or devices and deleted files
// (the web view's shared buffers) are left as they are.
PagedOut pageOut();

// Whether a line of /proc/PID/maps names a mapping pageOut advises.
bool givesBack(const char* line);

}  // namespace orvix::shell
