// The program's pages are small and mostly wait in a hidden window: WebKit's
// defaults are made for a browser, and cost memory that such pages never
// use. Each setting stays as the user has it where the environment names it.
#include <malloc.h>

#include <cstdlib>

#include "shell/gtk/shell_gtk.h"

namespace orvix::shell {
namespace {

// name=value from now on, unless the environment has name already.
void byDefault(const char* name, const char* value) {
  setenv(name, value, 0);
}

}  // namespace

void lighterWebKit() {
  // Without acceleration WebKit still opens a DMA-BUF renderer in the web
  // process, with its own buffers and the graphics driver behind them.
  byDefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // The pages' scripts are a few hundred lines polling a local API: the
  // interpreter runs them fast enough, and the JIT's code and its tiers
  // take memory for as long as the page lives.
  byDefault("JSC_useJIT", "0");
  // glibc gives each thread that allocates an arena of its own (up to eight
  // per core) and keeps their freed memory; two suffice for these processes.
  // The variable reaches the child processes; this one reads it only at its
  // start, so it is told directly.
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 2);
  byDefault("MALLOC_ARENA_MAX", "2");
}

}  // namespace orvix::shell
