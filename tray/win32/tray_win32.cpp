// The tray facility: a hidden window owning one notification-area icon and its popup menu.
//
// The window is top-level (a message-only window misses the "TaskbarCreated" broadcast), so any
// program of the session can send it anything. No message carries data: the icon and tooltip to
// show live in `tray` under its lock, and the private message only says "look". Messages the window
// does not expect go to DefWindowProc and change nothing; only the launcher's own Quit closes it. A
// registered quit request (its parameters ignored) can at most start that same Quit.
#include "../os.h"

#include "../ico.h"
#include "../menu_model.h"
#include "error_text.h"
#include "wide.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

namespace veltro::os {
namespace {

constexpr UINT kNotify = WM_APP + 1; // the icon's callback message: a click on the icon
constexpr UINT kLook = WM_APP + 2;   // the tray's state has changed: bring the icon up to it
constexpr UINT kFirstItemId = 100;
constexpr UINT_PTR kRetryTimer = 1;
// After the taskbar announces itself, the icon is tried every second for a minute until it is taken.
constexpr UINT kRetryMs = 1000;
constexpr ULONGLONG kRetryWindowMs = 60000;

struct Tray {
  HWND hwnd = nullptr;
  TrayMenu *menu = nullptr; // set by trayRun
  UINT taskbarCreated = 0;
  std::string quitRequestName; // "" : none accepted
  UINT quitRequest = 0;
  std::function<void()> onQuitRequest;

  // The window's thread only.
  HICON icon = nullptr;
  std::uint64_t iconShown = 0; // the generation of the bytes `icon` was made from
  bool added = false;
  bool quitRequestTaken = false;
  ULONGLONG retryUntil = 0; // GetTickCount64: the icon is tried again every second until then

  std::mutex lock; // everything below
  std::vector<unsigned char> iconBytes;
  std::uint64_t iconGeneration = 0; // 0: no icon asked for yet
  std::wstring tip;
  bool removed = false;
} tray;

int iconSizeForWindow(HWND hwnd) {
  using DpiForWindow = UINT(WINAPI *)(HWND);
  using MetricsForDpi = int(WINAPI *)(int, UINT);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto dpiFor =
      reinterpret_cast<DpiForWindow>(reinterpret_cast<void *>(GetProcAddress(user32, "GetDpiForWindow")));
  auto metricsFor = reinterpret_cast<MetricsForDpi>(
      reinterpret_cast<void *>(GetProcAddress(user32, "GetSystemMetricsForDpi")));
  if (dpiFor && metricsFor)
    if (const UINT dpi = dpiFor(hwnd))
      return metricsFor(SM_CXSMICON, dpi);
  return GetSystemMetrics(SM_CXSMICON);
}

// The image of the ICO for `size` pixels, made into an icon of that size.
HICON iconFromIco(const std::vector<unsigned char> &ico, int size) {
  const auto image = pickIcoImage(ico, size);
  if (!image)
    return nullptr;
  return CreateIconFromResourceEx(const_cast<PBYTE>(image->bytes.data()),
                                  static_cast<DWORD>(image->bytes.size()), TRUE, 0x00030000, size, size,
                                  LR_DEFAULTCOLOR);
}

void deleteIcon(HWND hwnd) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = 1;
  Shell_NotifyIconW(NIM_DELETE, &nid);
}

// Brings the notification area up to the tray's state (on the window's thread). `remake` makes the
// icon again, for a new size. True when the icon is shown.
bool refresh(bool remake) {
  std::vector<unsigned char> bytes;
  std::uint64_t generation;
  bool removed;
  NOTIFYICONDATAW nid{};
  {
    std::lock_guard guard(tray.lock);
    removed = tray.removed;
    generation = tray.iconGeneration;
    const bool newIcon = remake || generation != tray.iconShown;
    if (newIcon)
      bytes = tray.iconBytes;
    remake = newIcon;
    // The tooltip holds 127 units and a terminating zero; the text was cut to fit before.
    wcsncpy(nid.szTip, tray.tip.c_str(), sizeof nid.szTip / sizeof nid.szTip[0] - 1);
  }
  if (removed) {
    if (tray.added)
      deleteIcon(tray.hwnd);
    tray.added = false;
    return false;
  }
  if (generation == 0)
    return false; // nothing to show yet
  if (remake) {
    if (tray.icon)
      DestroyIcon(tray.icon);
    tray.icon = iconFromIco(bytes, iconSizeForWindow(tray.hwnd));
    tray.iconShown = generation;
  }
  nid.cbSize = sizeof nid;
  nid.hWnd = tray.hwnd;
  nid.uID = 1;
  nid.uFlags = NIF_MESSAGE | NIF_TIP | NIF_ICON;
  nid.uCallbackMessage = kNotify;
  nid.hIcon = tray.icon;
  if (tray.added && Shell_NotifyIconW(NIM_MODIFY, &nid))
    return true;
  // Not there (first time, or the taskbar restarted): add it; if the shell still has it, modify it.
  tray.added = Shell_NotifyIconW(NIM_ADD, &nid) || Shell_NotifyIconW(NIM_MODIFY, &nid);
  return tray.added;
}

void showMenu(HWND hwnd) {
  HMENU menu = CreatePopupMenu();
  const auto items = tray.menu->items();
  for (size_t k = 0; k < items.size(); ++k) {
    if (items[k].separator)
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    else
      AppendMenuW(menu, MF_STRING, kFirstItemId + k, wide(items[k].label).value_or(L"").c_str());
  }
  POINT pt;
  GetCursorPos(&pt);
  SetForegroundWindow(hwnd); // so that the menu closes when the user clicks elsewhere
  const UINT cmd = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN,
                                  pt.x, pt.y, 0, hwnd, nullptr);
  PostMessageW(hwnd, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (cmd >= kFirstItemId)
    tray.menu->click(static_cast<int>(cmd - kFirstItemId));
}

LRESULT CALLBACK trayProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == tray.taskbarCreated && tray.taskbarCreated != 0) {
    // Explorer (re)started: the icon is gone and must be added again. A taskbar that announces
    // itself before its notification area takes icons gets them within the next minute.
    tray.added = false;
    if (!refresh(true)) {
      tray.retryUntil = GetTickCount64() + kRetryWindowMs;
      SetTimer(hwnd, kRetryTimer, kRetryMs, nullptr);
    }
    return 0;
  }
  if (msg == tray.quitRequest && tray.quitRequest != 0) {
    // The Quit waits for taskkill: not on this thread, which must keep answering.
    if (!tray.quitRequestTaken && tray.onQuitRequest) {
      tray.quitRequestTaken = true;
      std::thread(tray.onQuitRequest).detach();
    }
    return 1;
  }
  switch (msg) {
  case kNotify:
    if (LOWORD(lp) == WM_LBUTTONUP || LOWORD(lp) == WM_RBUTTONUP)
      showMenu(hwnd);
    return 0;
  case kLook:
    return refresh(false) ? 1 : 0;
  case WM_TIMER:
    if (wp == kRetryTimer && (refresh(false) || GetTickCount64() >= tray.retryUntil))
      KillTimer(hwnd, kRetryTimer);
    return 0;
  case WM_DPICHANGED:
    refresh(true);
    return 0;
  case WM_CLOSE:
    if (tray.menu->quitAsked())
      DestroyWindow(hwnd);
    return 0; // from anyone else: ignored
  case WM_DESTROY:
    if (!tray.menu->quitAsked())
      return 0; // only a sent message: the window goes only through Quit
    deleteIcon(hwnd);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

bool trayRun(TrayMenu &menu, std::function<void()> onReady, std::string &error) {
  tray.menu = &menu;
  if (menu.quitAsked())
    return true;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = trayProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"VeltroTrayWindow";
  RegisterClassExW(&wc);
  tray.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  if (!tray.quitRequestName.empty())
    tray.quitRequest = RegisterWindowMessageW(wide(tray.quitRequestName).value_or(L"").c_str());
  tray.hwnd = CreateWindowExW(0, wc.lpszClassName, L"Veltro", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                              instance, nullptr);
  if (!tray.hwnd) {
    const DWORD code = GetLastError();
    error = code ? errorText(code) : "无法创建窗口。";
    return false;
  }
  std::thread(std::move(onReady)).detach();
  MSG msg;
  while (true) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1 || (got == 0 && menu.quitAsked()))
      break;
    if (got == 0)
      continue; // a WM_QUIT that another program posted to this thread
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

bool traySetIcon(std::span<const unsigned char> ico) {
  {
    std::lock_guard guard(tray.lock);
    tray.iconBytes.assign(ico.begin(), ico.end());
    ++tray.iconGeneration;
  }
  return SendMessageW(tray.hwnd, kLook, 0, 0) != 0;
}

void trayRemoveIcon() {
  {
    std::lock_guard guard(tray.lock);
    tray.removed = true;
  }
  SendMessageW(tray.hwnd, kLook, 0, 0);
}

void traySetTooltip(const std::string &text) {
  {
    std::lock_guard guard(tray.lock);
    tray.tip = wide(text).value_or(L"");
  }
  SendMessageW(tray.hwnd, kLook, 0, 0);
}

void acceptQuitRequests(const std::string &messageName, std::function<void()> onRequest) {
  tray.onQuitRequest = std::move(onRequest);
  tray.quitRequestName = messageName;
}

int trayWaitClick() {
  return tray.menu->waitClick();
}

// The launcher's Quit has marked the menu; the window then lets WM_CLOSE end it.
void trayQuit() {
  if (tray.hwnd)
    PostMessageW(tray.hwnd, WM_CLOSE, 0, 0);
}

} // namespace veltro::os
