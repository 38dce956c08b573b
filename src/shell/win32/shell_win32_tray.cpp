// The tray icon, its menu and its balloons, on the taskbar's notification area.
#include <windows.h>
// After <windows.h>, whose types these take.
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "shell/win32/shell_win32.h"

namespace orvix::shell {

namespace {

constexpr UINT iconId = 1;

NOTIFYICONDATAW iconData(const FormTray& tray) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = tray.owner;
  d.uID = iconId;
  return d;
}

// Copies text into a fixed field of the icon's data, cut to fit.
template <size_t N>
void fill(wchar_t (&field)[N], const std::wstring& text) {
  size_t n = std::min(text.size(), N - 1);
  text.copy(field, n);
  field[n] = L'\0';
}

// The taskbar's small icon at the screen's DPI, from PNG bytes (which
// CreateIconFromResourceEx reads as an icon image of its own).
Icon iconFrom(std::span<const unsigned char> png) {
  UINT dpi = ::GetDpiForSystem();
  int side = ::GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  return Icon(::CreateIconFromResourceEx(const_cast<PBYTE>(png.data()),
                                         static_cast<DWORD>(png.size()), TRUE, 0x00030000, side,
                                         side, LR_DEFAULTCOLOR));
}

void modify(FormTray& tray, UINT flags) {
  if (!tray.state->shown) return;
  NOTIFYICONDATAW d = iconData(tray);
  d.uFlags = flags | NIF_SHOWTIP;
  d.hIcon = tray.icon.get();
  fill(d.szTip, tray.tip);
  ::Shell_NotifyIconW(NIM_MODIFY, &d);
}

// A menu shows "&" as the underline of the next letter; a label shows it
// as it is.
std::wstring menuText(const std::string& label) {
  std::wstring text;
  for (wchar_t c : win::wide(label)) {
    text.push_back(c);
    if (c == L'&') text.push_back(L'&');
  }
  return text;
}

// A label changed while the menu is open shows at once: the open menu's
// window draws it anew.
void redrawOpenMenu(HMENU menu) {
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM wanted) -> BOOL {
        wchar_t kind[16] = {};
        ::GetClassNameW(w, kind, 16);
        if (std::wstring_view(kind) == L"#32768" &&
            ::SendMessageW(w, MN_GETHMENU, 0, 0) == static_cast<LRESULT>(wanted))
          ::InvalidateRect(w, nullptr, TRUE);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(menu));
}

// The documented way to show a menu for a tray icon: its owner comes to the
// foreground first, so that a click elsewhere closes the menu, and a
// message posted after it lets the next menu open at the first click.
void showMenu(Tray::State& state, POINT at) {
  FormTray& tray = *state.form;
  ::SetForegroundWindow(tray.owner);
  UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  auto command = static_cast<UINT>(::TrackPopupMenuEx(
      tray.menu.get(), align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
      at.x, at.y, tray.owner, nullptr));
  ::PostMessageW(tray.owner, WM_NULL, 0, 0);
  if (command > 0) itemClicked(state, command - 1);
}

// The first window of the application, shown and given the focus: what a
// click on the icon asks for.
void bringUpFirst(Shell& shell) {
  for (auto& w : shell.windows) {
    if (w->open) return bringUp(w->form->hwnd);
  }
}

// The menu's command of an item: 0 is none.
UINT commandOf(const MenuItem::State& item) {
  return static_cast<UINT>(item.index + 1);
}

}  // namespace

// At log-on the taskbar may not be there yet, or not take icons yet:
// Windows sends "TaskbarCreated" once it is, but only to programs that
// started before it, so the icon asks again until it is in.
constexpr UINT retryEvery = 2000;  // ms

void showTray(FormTray& tray) {
  NOTIFYICONDATAW d = iconData(tray);
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  d.uCallbackMessage = trayMessage;
  d.hIcon = tray.icon.get();
  fill(d.szTip, tray.tip);
  // After Explorer restarted, an icon it had is gone: adding it anew
  // succeeds; one it still has is only brought up to date.
  bool shown = ::Shell_NotifyIconW(NIM_ADD, &d) || ::Shell_NotifyIconW(NIM_MODIFY, &d);
  iconShown(*tray.state, shown);
  if (!shown) {
    ::SetTimer(tray.owner, trayTimer, retryEvery, nullptr);
    return;
  }
  ::KillTimer(tray.owner, trayTimer);
  d.uVersion = NOTIFYICON_VERSION_4;
  ::Shell_NotifyIconW(NIM_SETVERSION, &d);
}

// Also what a restart does before the process ends: the icon goes for good.
void CloseTray::operator()(FormTray* tray) const {
  ::KillTimer(tray->owner, trayTimer);
  if (tray->state->shown) {
    NOTIFYICONDATAW d = iconData(*tray);
    ::Shell_NotifyIconW(NIM_DELETE, &d);
  }
  iconShown(*tray->state, false);
  delete tray;
}

void onTray(Shell& shell, WPARAM wp, LPARAM lp) {
  if (!shell.tray || !shell.tray->form) return;
  // With version 4 the event is the low word, the place the high one's.
  switch (LOWORD(lp)) {
    case NIN_SELECT:
    case NIN_KEYSELECT:
      return bringUpFirst(shell);
    case WM_CONTEXTMENU:
      return showMenu(*shell.tray, {GET_X_LPARAM(wp), GET_Y_LPARAM(wp)});
    case NIN_BALLOONUSERCLICK:
      return noticeClicked(shell);
  }
}

void balloon(Tray::State& state, const std::string& title, const std::string& body) {
  if (!state.form || !state.shown) return;
  NOTIFYICONDATAW d = iconData(*state.form);
  d.uFlags = NIF_INFO;
  d.dwInfoFlags = NIIF_INFO;
  // An empty text takes a balloon away instead of showing one.
  fill(d.szInfoTitle, body.empty() ? std::wstring() : win::wide(title));
  fill(d.szInfo, win::wide(body.empty() ? title : body));
  ::Shell_NotifyIconW(NIM_MODIFY, &d);
}

std::unique_ptr<FormTray, CloseTray> openTray(Shell& shell, Tray::State& state,
                                              std::span<const unsigned char> png,
                                              const std::string& title) {
  std::unique_ptr<FormTray, CloseTray> tray(new FormTray);
  tray->state = &state;
  tray->owner = shell.form->window;
  tray->icon = iconFrom(png);
  if (tray->icon) state.png.assign(png.begin(), png.end());
  tray->tip = win::wide(title);
  tray->menu.reset(::CreatePopupMenu());
  showTray(*tray);
  return tray;
}

void addItem(FormTray& tray, MenuItem::State& item, const std::string& label) {
  ::AppendMenuW(tray.menu.get(), MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED),
                commandOf(item), menuText(label).c_str());
}

void addSeparator(FormTray& tray) {
  ::AppendMenuW(tray.menu.get(), MF_SEPARATOR, 0, nullptr);
}

// The taskbar always has a notification area, and an icon it refuses at
// log-on is offered again until it takes it: the icon counts as shown.
void followDesktop(Tray::State& tray) {
  desktopShows(tray, true);
}

void setTip(FormTray& tray, const std::string& title) {
  tray.tip = win::wide(title);
  modify(tray, NIF_TIP);
}

bool showImage(FormTray& tray, std::span<const unsigned char> png) {
  Icon icon = iconFrom(png);
  if (!icon) return false;
  // The old icon goes once the taskbar has the new one.
  std::swap(tray.icon, icon);
  modify(tray, NIF_ICON);
  return true;
}

void setItemLabel(FormTray& tray, const MenuItem::State& item, const std::string& label) {
  std::wstring text = menuText(label);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  info.dwTypeData = text.data();
  ::SetMenuItemInfoW(tray.menu.get(), commandOf(item), FALSE, &info);
  redrawOpenMenu(tray.menu.get());
}

void setItemEnabled(FormTray& tray, const MenuItem::State& item) {
  ::EnableMenuItem(tray.menu.get(), commandOf(item),
                   MF_BYCOMMAND | (item.enabled ? MF_ENABLED : MF_GRAYED));
  redrawOpenMenu(tray.menu.get());
}

}  // namespace orvix::shell
