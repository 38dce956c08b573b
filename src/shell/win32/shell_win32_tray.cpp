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

NOTIFYICONDATAW iconData(const Tray::State& tray) {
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
Icon iconFrom(const std::vector<unsigned char>& png) {
  UINT dpi = ::GetDpiForSystem();
  int side = ::GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  return Icon(::CreateIconFromResourceEx(const_cast<PBYTE>(png.data()),
                                         static_cast<DWORD>(png.size()), TRUE, 0x00030000, side,
                                         side, LR_DEFAULTCOLOR));
}

void modify(Tray::State& tray, UINT flags) {
  if (!tray.shown) return;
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
void showMenu(Shell& shell, POINT at) {
  Tray::State& tray = *shell.tray;
  ::SetForegroundWindow(tray.owner);
  UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  auto command = static_cast<UINT>(::TrackPopupMenuEx(
      tray.menu.get(), align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
      at.x, at.y, tray.owner, nullptr));
  ::PostMessageW(tray.owner, WM_NULL, 0, 0);
  if (command == 0) return;
  for (auto& item : tray.items) {
    if (item->command == command && item->enabled && item->onClick) return item->onClick();
  }
}

// The first window of the application, shown and given the focus: what a
// click on the icon asks for.
void bringUpFirst(Shell& shell) {
  for (auto& w : shell.windows) {
    if (w->hwnd) return bringUp(w->hwnd);
  }
}

}  // namespace

// At log-on the taskbar may not be there yet, or not take icons yet:
// Windows sends "TaskbarCreated" once it is, but only to programs that
// started before it, so the icon asks again until it is in.
constexpr UINT retryEvery = 2000;  // ms

void showTray(Tray::State& tray) {
  if (tray.removed) return;
  NOTIFYICONDATAW d = iconData(tray);
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  d.uCallbackMessage = trayMessage;
  d.hIcon = tray.icon.get();
  fill(d.szTip, tray.tip);
  // After Explorer restarted, an icon it had is gone: adding it anew
  // succeeds; one it still has is only brought up to date.
  tray.shown = ::Shell_NotifyIconW(NIM_ADD, &d) || ::Shell_NotifyIconW(NIM_MODIFY, &d);
  if (!tray.shown) {
    ::SetTimer(tray.owner, trayTimer, retryEvery, nullptr);
    return;
  }
  ::KillTimer(tray.owner, trayTimer);
  d.uVersion = NOTIFYICON_VERSION_4;
  ::Shell_NotifyIconW(NIM_SETVERSION, &d);
}

void removeTray(Tray::State& tray) {
  ::KillTimer(tray.owner, trayTimer);
  if (!std::exchange(tray.shown, false)) return;
  NOTIFYICONDATAW d = iconData(tray);
  ::Shell_NotifyIconW(NIM_DELETE, &d);
}

void onTray(Shell& shell, WPARAM wp, LPARAM lp) {
  if (!shell.tray) return;
  // With version 4 the event is the low word, the place the high one's.
  switch (LOWORD(lp)) {
    case NIN_SELECT:
    case NIN_KEYSELECT:
      return bringUpFirst(shell);
    case WM_CONTEXTMENU:
      return showMenu(shell, {GET_X_LPARAM(wp), GET_Y_LPARAM(wp)});
    case NIN_BALLOONUSERCLICK:
      if (shell.noticeClicked) shell.noticeClicked();
      return;
  }
}

void balloon(Tray::State& tray, const std::string& title, const std::string& body) {
  if (!tray.shown) return;
  NOTIFYICONDATAW d = iconData(tray);
  d.uFlags = NIF_INFO;
  d.dwInfoFlags = NIIF_INFO;
  // An empty text takes a balloon away instead of showing one.
  fill(d.szInfoTitle, body.empty() ? std::wstring() : win::wide(title));
  fill(d.szInfo, win::wide(body.empty() ? title : body));
  ::Shell_NotifyIconW(NIM_MODIFY, &d);
}

Tray App::tray(std::span<const unsigned char> png, const std::string& title) {
  auto s = std::make_shared<Tray::State>();
  s->ui = shell_->ui;
  s->owner = shell_->window;
  s->png.assign(png.begin(), png.end());
  s->icon = iconFrom(s->png);
  s->tip = win::wide(title);
  s->menu.reset(::CreatePopupMenu());
  shell_->tray = s;
  showTray(*s);
  return Tray(s);
}

MenuItem Tray::add(const std::string& label, std::function<void()> onClick) {
  auto item = std::make_shared<MenuItem::State>();
  item->ui = s_->ui;
  item->onClick = std::move(onClick);
  s_->ui->post([s = s_, item, label] {
    if (!s->menu) return;
    item->menu = s->menu.get();
    item->command = static_cast<UINT>(s->items.size() + 1);
    s->items.push_back(item);
    ::AppendMenuW(item->menu, MF_STRING | (item->enabled ? MF_ENABLED : MF_GRAYED), item->command,
                  menuText(label).c_str());
  });
  return MenuItem(item);
}

// The taskbar always has a notification area, and an icon it refuses at
// log-on is offered again until it takes it: the icon counts as shown.
void Tray::onShown(std::function<void(bool)> shown) {
  s_->ui->post([shown = std::move(shown)] { shown(true); });
}

void Tray::remove() {
  s_->ui->ask<bool>(
      [s = s_] {
        s->removed = true;
        removeTray(*s);
        return true;
      },
      false);
}

void Tray::separator() {
  s_->ui->post([s = s_] {
    if (s->menu) ::AppendMenuW(s->menu.get(), MF_SEPARATOR, 0, nullptr);
  });
}

void Tray::setTitle(const std::string& title) {
  s_->ui->post([s = s_, title] {
    s->tip = win::wide(title);
    modify(*s, NIF_TIP);
  });
}

void Tray::setImage(std::span<const unsigned char> png) {
  s_->ui->post([s = s_, png = std::vector<unsigned char>(png.begin(), png.end())] {
    if (png == s->png) return;
    Icon icon = iconFrom(png);
    if (!icon) return;
    s->png = png;
    // The old icon goes once the taskbar has the new one.
    std::swap(s->icon, icon);
    modify(*s, NIF_ICON);
  });
}

void MenuItem::setLabel(const std::string& label) {
  s_->ui->post([s = s_, label] {
    if (!s->menu) return;
    std::wstring text = menuText(label);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = text.data();
    ::SetMenuItemInfoW(s->menu, s->command, FALSE, &info);
    redrawOpenMenu(s->menu);
  });
}

void MenuItem::setEnabled(bool enabled) {
  s_->ui->post([s = s_, enabled] {
    s->enabled = enabled;
    if (!s->menu) return;
    ::EnableMenuItem(s->menu, s->command, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    redrawOpenMenu(s->menu);
  });
}

}  // namespace orvix::shell
