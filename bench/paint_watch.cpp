// Starts a program and tells, from the outside, when its window first shows
// a painted page: the same observer for orvix-node and the bare window, so
// neither measures itself.
//
//   orvix-paint-watch [--limit=S] [--quiet=MS] [--window=ID] TITLE PROGRAM [ARGS...]
//
// It watches the X server for the top-level window titled TITLE, follows the
// damage (repaints) of that window and reads its pixels after each one. With
// --window it watches the window ID instead, a hidden one that PROGRAM is to
// show again: the picture its page shows after a while hidden. It prints, in
// milliseconds since it executed PROGRAM:
//   clock T        the monotonic clock at exec, in ms (to set the program's
//                  own marks on that clock beside these), then
//   pid N          the program's process id, at once
//   map T          the window was mapped, then
//   window ID      its X window id
//   paint T        the first repaint after which the window holds more than a
//                  plain background (at least 8 colours: text, marks, edges)
//   settled T      the last change of the picture before QUIET ms without one
//   done           always, last
// and then leaves, the program running. Exit status 1 when the window did not
// paint within the limit.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point started;

double since() {
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

void say(const char* what, double ms) {
  std::printf("%s %.1f\n", what, ms);
  std::fflush(stdout);
}

std::string title(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, left;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &n, &left, &data) ==
          Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return out;
  }
  char* plain = nullptr;
  if (XFetchName(d, w, &plain) && plain) {
    out = plain;
    XFree(plain);
  }
  return out;
}

// The window's picture: how many colours it holds (counted up to a few
// dozen) and a checksum that tells one picture from the next.
struct Picture {
  size_t colours = 0;
  unsigned long long sum = 0;
};

Picture look(Display* d, Window w) {
  Picture p;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return p;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return p;
  std::unordered_set<unsigned long> seen;
  unsigned long long h = 1469598103934665603ull;
  for (int y = 0; y < img->height; ++y) {
    for (int x = 0; x < img->width; ++x) {
      unsigned long px = XGetPixel(img, x, y);
      h = (h ^ px) * 1099511628211ull;
      if (seen.size() < 64) seen.insert(px);
    }
  }
  XDestroyImage(img);
  p.colours = seen.size();
  p.sum = h;
  return p;
}

// A window that goes while it is read gives an error that must not end the watch.
int ignore(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double limit = 60000, quiet = 1500;
  Window known = 0;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--limit=")) limit = std::atof(argv[i] + 8) * 1000;
    if (a.starts_with("--quiet=")) quiet = std::atof(argv[i] + 8);
    if (a.starts_with("--window=")) known = std::strtoul(argv[i] + 9, nullptr, 0);
  }
  if (argc - i < 2) {
    std::fprintf(stderr,
                 "usage: orvix-paint-watch [--limit=S] [--quiet=MS] [--window=ID] TITLE PROGRAM "
                 "[ARGS...]\n");
    return 2;
  }
  std::string want = argv[i];
  char** program = argv + i + 1;

  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "orvix-paint-watch: cannot open the display\n");
    return 2;
  }
  int damageEvent, damageError;
  if (!XDamageQueryExtension(d, &damageEvent, &damageError)) {
    std::fprintf(stderr, "orvix-paint-watch: the X server has no DAMAGE extension\n");
    return 2;
  }
  XSetErrorHandler(ignore);
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);

  started = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ConnectionNumber(d));
    ::execvp(program[0], program);
    std::perror(program[0]);
    ::_exit(127);
  }
  std::printf("clock %.1f\npid %d\n",
              std::chrono::duration<double, std::milli>(started.time_since_epoch()).count(), pid);
  std::fflush(stdout);

  Window win = 0;
  Damage damage = 0;
  double painted = -1, changed = -1;
  unsigned long long lastSum = 0;
  pollfd fd{ConnectionNumber(d), POLLIN, 0};
  while (since() < limit) {
    if (painted >= 0 && since() - changed >= quiet) break;
    if (!XPending(d)) {
      ::poll(&fd, 1, 50);
      continue;
    }
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MapNotify && !win &&
        (known ? ev.xmap.window == known : title(d, ev.xmap.window) == want)) {
      win = ev.xmap.window;
      say("map", since());
      std::printf("window 0x%lx\n", win);
      damage = XDamageCreate(d, win, XDamageReportNonEmpty);
    } else if (ev.type == damageEvent + XDamageNotify &&
               reinterpret_cast<XDamageNotifyEvent*>(&ev)->damage == damage) {
      XDamageSubtract(d, damage, None, None);
      Picture p = look(d, win);
      double now = since();
      if (p.sum != lastSum) {
        lastSum = p.sum;
        changed = now;
      }
      if (painted < 0 && p.colours >= 8) {
        painted = now;
        say("paint", now);
      }
    }
  }
  if (painted >= 0) say("settled", changed);
  std::printf("done\n");
  return painted >= 0 ? 0 : 1;
}
