// A window hidden in the tray keeps its page running at a slow pace, while
// most of what its processes hold resident is code and data read from files
// that nothing touches until the window shows again. Once the window has
// settled hidden, the program and the window's web process hand those pages
// back to the kernel (shell_gtk_page_out.cpp). Showing the window needs
// nothing of its own: the kernel reads back in what is touched. The network
// process is left alone: it holds the sockets of the page's requests.
#include <filesystem>
#include <memory>

#include "base/log.h"
#include "os/os.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/gtk/shell_gtk_page_out.h"

namespace orvix::shell {
namespace {

// Seconds from hiding, or from a hidden page's load, to the page-out: the
// page's own answer to being hidden (its next timer, a last paint) is over.
constexpr guint settle = 2;

// The form outlives every source and handler given it here: its window and
// view take their handlers with them, and its end removes a pending
// page-out.
FormWindow& formOf(gpointer data) {
  return *static_cast<FormWindow*>(data);
}

gboolean giveBack(gpointer data) {
  FormWindow& f = formOf(data);
  f.givingBack = 0;
  if (!f.window || gtk_widget_get_visible(GTK_WIDGET(f.window))) return G_SOURCE_REMOVE;
  pageOut();
  webkit_web_view_send_message_to_page(f.view, webkit_user_message_new(pageOutMessage, nullptr),
                                       nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

void cancel(FormWindow& f) {
  if (f.givingBack != 0) g_source_remove(f.givingBack);
  f.givingBack = 0;
}

void settleThenGiveBack(FormWindow& f) {
  cancel(f);
  f.givingBack = g_timeout_add_seconds_full(G_PRIORITY_LOW, settle, giveBack, &f, nullptr);
}

void onHide(GtkWidget*, gpointer data) {
  settleThenGiveBack(formOf(data));
}

void onShow(GtkWidget*, gpointer data) {
  cancel(formOf(data));
}

// A page loaded while hidden (at a hidden start, or again after its web
// process ended) has brought in what the last page-out gave back.
void onLoad(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  FormWindow& f = formOf(data);
  if (event == WEBKIT_LOAD_FINISHED && f.window && !gtk_widget_get_visible(GTK_WIDGET(f.window)))
    settleThenGiveBack(f);
}

// The folder of the web process extension: installed, below the library
// folder; in a build, beside the program.
std::filesystem::path extensionFolder() {
  auto self = os::selfPath();
  if (!self.ok()) return {};
  auto here = std::filesystem::path(self.value()).parent_path();
  for (auto folder : {here / ORVIX_WEB_PROCESS_INSTALLED, here / "web-process"}) {
    std::error_code err;
    if (std::filesystem::is_directory(folder, err)) return folder.lexically_normal();
  }
  return {};
}

}  // namespace

void loadWebProcessExtension(WebKitWebContext* context) {
  auto folder = extensionFolder();
  if (folder.empty()) {
    log::print("no web process extension: a hidden window keeps its web process's pages");
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

void giveBackWhenHidden(FormWindow& form) {
  g_signal_connect(form.window, "hide", G_CALLBACK(onHide), &form);
  g_signal_connect(form.window, "show", G_CALLBACK(onShow), &form);
  g_signal_connect(form.view, "load-changed", G_CALLBACK(onLoad), &form);
}

}  // namespace orvix::shell
