// The folder dialog and the default browser.
#include <string>

#include "shell/gtk/shell_gtk.h"

namespace orvix::shell {

namespace {

// Answers the choice with the dialog's response, and lets go of both: the
// dialog's only reference is the one pickFolder made it with.
void onChosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  Own<GtkNativeDialog> done(dialog);
  std::unique_ptr<std::shared_ptr<Choice>> choice(static_cast<std::shared_ptr<Choice>*>(data));
  if (response != GTK_RESPONSE_ACCEPT) return (*choice)->give(Error{cancelled});
  Own<gchar> name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
  if (!name) return (*choice)->give(Error{"not a folder on this machine"});
  (*choice)->give(std::string(name.get()));
}

}  // namespace

void pickFolder(FormWindow& owner, const std::string& title, const std::string& start,
                const std::shared_ptr<Choice>& choice) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), owner.window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(onChosen), new std::shared_ptr<Choice>(choice));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Status launchBrowser(const std::string& url) {
  Own<GdkAppLaunchContext> ctx(gdk_display_get_app_launch_context(gdk_display_get_default()));
  Own<GError> err;
  if (g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(ctx.get()), into(err)))
    return {};
  return Error{err ? err->message : "no browser could be started"};
}

}  // namespace orvix::shell
