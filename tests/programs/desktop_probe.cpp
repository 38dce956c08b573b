// orvix-desktop-probe: what the desktop tests ask of a running desktop that
// xdotool cannot give them. Runs inside the test's desktop (its DISPLAY and
// session bus).
//
//   orvix-desktop-probe page PID          the window's accessibility tree as
//                                         lines of depth, role, name and text
//   orvix-desktop-probe press PID NAME    the default action of the first
//                                         element named NAME, as a click
//   orvix-desktop-probe frames PID        the windows it shows, a line each:
//                                         title, tab, WIDTHxHEIGHT
//   orvix-desktop-probe close WINDOW      asks the window to close, as a
//                                         window manager's close button does
//   orvix-desktop-probe drag URI          a window at the top left whose
//                                         content can be dragged as URI;
//                                         prints "ready" once shown
#include <X11/Xlib.h>
#include <atspi/atspi.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string flat(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  return s;
}

std::string textOf(AtspiAccessible* a) {
  AtspiText* text = atspi_accessible_get_text_iface(a);
  if (!text) return {};
  gint n = atspi_text_get_character_count(text, nullptr);
  gchar* s = atspi_text_get_text(text, 0, n, nullptr);
  std::string out = flat(s);
  g_free(s);
  g_object_unref(text);
  return out;
}

void dump(AtspiAccessible* a, int depth) {
  if (depth > 64) return;
  gchar* role = atspi_accessible_get_role_name(a, nullptr);
  gchar* name = atspi_accessible_get_name(a, nullptr);
  std::printf("%d\t%s\t%s\t%s\n", depth, role ? role : "", flat(name).c_str(), textOf(a).c_str());
  g_free(role);
  g_free(name);
  gint n = atspi_accessible_get_child_count(a, nullptr);
  for (gint i = 0; i < n; ++i) {
    if (AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr)) {
      dump(c, depth + 1);
      g_object_unref(c);
    }
  }
}

AtspiAccessible* findApp(int pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  gint n = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < n; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app && static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) return app;
    if (app) g_object_unref(app);
  }
  return nullptr;
}

AtspiAccessible* findNamed(AtspiAccessible* a, const char* name, int depth) {
  if (depth > 64) return nullptr;
  gchar* own = atspi_accessible_get_name(a, nullptr);
  bool match = own && std::strcmp(own, name) == 0;
  g_free(own);
  if (match && atspi_accessible_get_action_iface(a))
    return static_cast<AtspiAccessible*>(g_object_ref(a));
  gint n = atspi_accessible_get_child_count(a, nullptr);
  for (gint i = 0; i < n; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (!c) continue;
    AtspiAccessible* found = findNamed(c, name, depth + 1);
    g_object_unref(c);
    if (found) return found;
  }
  return nullptr;
}

int page(int pid) {
  atspi_init();
  AtspiAccessible* app = findApp(pid);
  if (!app) return 1;
  dump(app, 0);
  return 0;
}

// GTK lists a window among its application's children only while it is
// shown, on X and on Wayland alike.
int frames(int pid) {
  atspi_init();
  AtspiAccessible* app = findApp(pid);
  if (!app) return 1;
  gint n = atspi_accessible_get_child_count(app, nullptr);
  for (gint i = 0; i < n; ++i) {
    AtspiAccessible* w = atspi_accessible_get_child_at_index(app, i, nullptr);
    if (!w) continue;
    AtspiStateSet* states = atspi_accessible_get_state_set(w);
    gchar* name = atspi_accessible_get_name(w, nullptr);
    AtspiComponent* box = atspi_accessible_get_component_iface(w);
    AtspiRect* r =
        box ? atspi_component_get_extents(box, ATSPI_COORD_TYPE_WINDOW, nullptr) : nullptr;
    if (states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING))
      std::printf("%s\t%dx%d\n", flat(name).c_str(), r ? r->width : 0, r ? r->height : 0);
    g_free(r);
    if (box) g_object_unref(box);
    g_free(name);
    if (states) g_object_unref(states);
    g_object_unref(w);
  }
  return 0;
}

int press(int pid, const char* name) {
  atspi_init();
  AtspiAccessible* app = findApp(pid);
  AtspiAccessible* target = app ? findNamed(app, name, 0) : nullptr;
  if (!target) return 1;
  AtspiAction* action = atspi_accessible_get_action_iface(target);
  return atspi_action_do_action(action, 0, nullptr) ? 0 : 1;
}

int close(const char* window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = std::strtoul(window, nullptr, 0);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
  XCloseDisplay(d);
  return 0;
}

void giveUri(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uri) {
  const gchar* uris[] = {static_cast<const gchar*>(uri), nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

gboolean ready(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return FALSE;
}

int drag(const char* uri) {
  gtk_init(nullptr, nullptr);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(w), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(w), 120, 120);
  GtkWidget* source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), gtk_label_new(uri));
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(source);
  g_signal_connect(source, "drag-data-get", G_CALLBACK(giveUri), const_cast<char*>(uri));
  g_signal_connect(w, "map-event", G_CALLBACK(ready), nullptr);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(w), source);
  gtk_widget_show_all(w);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "page" && argc == 3) return page(std::atoi(argv[2]));
  if (what == "frames" && argc == 3) return frames(std::atoi(argv[2]));
  if (what == "press" && argc == 4) return press(std::atoi(argv[2]), argv[3]);
  if (what == "close" && argc == 3) return close(argv[2]);
  if (what == "drag" && argc == 3) return drag(argv[2]);
  std::fprintf(stderr,
               "usage: orvix-desktop-probe page PID | press PID NAME | close WINDOW | drag URI\n");
  return 2;
}
