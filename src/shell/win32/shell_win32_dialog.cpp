// The folder dialog and the default browser.
#include <windows.h>
// After <windows.h>, whose types these take.
#include <shellapi.h>
#include <shobjidl.h>

#include "shell/win32/shell_win32.h"
#include "shell/win32/shell_win32_com.h"

namespace orvix::shell {

namespace {

// The cast keeps the HRESULT's bits: 0x80070005 reaches sysError as that same unsigned number.
Error comError(const std::string& what, HRESULT hr) {
  return win::sysError(what, static_cast<DWORD>(hr));
}

}  // namespace

Status launchBrowser(const std::string& url) {
  // ShellExecuteW returns a plain number dressed as an HINSTANCE, hence the cast to an integer.
  // Success means the start was accepted, not that the page has loaded.
  auto started = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", win::wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Anything above 32 is success; below, the reason.
  if (started > 32) return {};
  return win::sysError("no browser could be started for " + url, static_cast<DWORD>(started));
}

namespace {

// The dialog runs its own loop until the user has answered.
Result<std::string> askFolder(HWND owner, const std::string& title, const std::string& start) {
  ComPtr<IFileOpenDialog> dialog;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(dialog.GetAddressOf()));
  if (FAILED(hr)) return comError("the folder dialog", hr);
  // The dialog's default options are read first so that SetOptions adds to them instead of
  // replacing them. FOS_FORCEFILESYSTEM keeps the choice to items with a file system path, which
  // SIGDN_FILESYSPATH asks for below.
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(win::wide(title).c_str());
  // A start folder that no longer parses is passed over, and the dialog opens where it would by
  // default.
  if (!start.empty()) {
    ComPtr<IShellItem> folder;
    if (SUCCEEDED(::SHCreateItemFromParsingName(win::wide(start).c_str(), nullptr,
                                                IID_PPV_ARGS(folder.GetAddressOf()))))
      dialog->SetFolder(folder.Get());
  }
  hr = dialog->Show(owner);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return Error{cancelled};
  if (FAILED(hr)) return comError("the folder dialog", hr);
  ComPtr<IShellItem> chosen;
  if (FAILED(dialog->GetResult(chosen.GetAddressOf()))) return Error{cancelled};
  wchar_t* path = nullptr;
  hr = chosen->GetDisplayName(SIGDN_FILESYSPATH, &path);
  // Held before the check, so that each return lets go of the string; narrow makes its copy while
  // held still lives.
  CoString held(path);
  if (FAILED(hr) || !path) return Error{"not a folder on this machine"};
  return win::narrow(path);
}

}  // namespace

// Returns only once the dialog has closed. The choice is given the result in every case, a cancel
// or an error included.
void pickFolder(FormWindow& owner, const std::string& title, const std::string& start,
                const std::shared_ptr<Choice>& choice) {
  choice->give(askFolder(owner.hwnd, title, start));
}

}  // namespace orvix::shell
