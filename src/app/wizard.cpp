#include "app/wizard.h"

#include "app/folder.h"
#include "base/assets.h"
#include "shell/shell.h"

namespace orvix {
namespace {

// One for both wizards, apart from the dashboard's.
const char* const wizardId = "org.orvix.NodeWizard";

}  // namespace

Status wizard(Setup& s, const std::string& title, const std::string& page) {
  auto started =
      shell::App::start({title, wizardId, s.routes(http::fileServer(assets())), nullptr, nullptr});
  if (!started.ok()) return started.error();
  if (!started.value()) return {};
  shell::App& app = *started.value();

  shell::WindowOptions options;
  options.title = title;
  options.page = page;
  options.size = {560, 560};
  options.resizable = false;
  options.maximisable = false;
  shell::Window window = app.window(options);
  // While a run is in progress the wizard stays, without a word.
  window.onClosing([&s] { return !s.busy(); });

  s.open = [&app](const std::string& url) { return app.open(url); };
  s.quit = [&app] { app.quit(); };
  s.pick = folderPicker(window);
  auto err = app.run();
  started.value().reset();
  s.open = nullptr;
  s.quit = nullptr;
  s.pick = nullptr;
  return err;
}

}  // namespace orvix
