// The message box on GTK 3.
#include <gtk/gtk.h>

#include <cstdio>

#include "shell/message_box.h"

namespace orvix::shell {

const bool logUnseen = false;

void messageBox(const std::string& caption, const std::string& text) {
  // Without a display the message goes to standard error; gtk_init would end the process here
  // instead of returning.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return;
  }
  // The text is passed behind "%s" because this parameter is a printf format, where a % would be
  // read as a conversion.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

void startFailed(const std::string& program, const Error& err) {
  messageBox(program, err.text);
}

}  // namespace orvix::shell
