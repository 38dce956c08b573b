// Loaded by WebKit into each web process of the program's windows (from the
// folder the program names): it pages the process out when the program asks,
// once the window has settled hidden. It does nothing else, so that the page
// runs in the web process exactly as without it.
#include <webkit2/webkit-web-extension.h>

#include "shell/gtk/shell_gtk_page_out.h"

namespace {

using orvix::shell::pageOutMessage;

gboolean onMessage(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), pageOutMessage) != 0) return FALSE;
  orvix::shell::PagedOut out = orvix::shell::pageOut();
  // What was advised, for whoever asks; the program itself does not wait.
  webkit_user_message_send_reply(
      message, webkit_user_message_new(
                   pageOutMessage, g_variant_new("(tt)", guint64(out.areas), guint64(out.bytes))));
  return TRUE;
}

void onPage(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(onMessage), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(onPage), nullptr);
}
