// The tray facility: a hidden window owning one notification-area icon and its popup menu.
//
// The window is top-level (a message-only window misses the "TaskbarCreated" broadcast), so any
// program of the session can send it anything. No message carries data: the icon and tooltip to
// show live in `tray` under its lock, and the private message only says "look". Messages the window
// does not expect go to DefWindowProc and change nothing; only the launcher's own Quit closes it. A
// registered quit request (its parameters ignored) can at most start that same Quit.
#include "../click_hand_over.h"
#include "../os.h"

#include "../tray_text.h"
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

struct Item {
  std::wstring label; // as the menu shows it
  bool separator = false;
};

struct Tray {
  HWND hwnd = nullptr;
  UINT taskbarCreated = 0;
  std::atomic<bool> quitRequested{false};
  UINT quitRequest = 0; // 0: none accepted
  std::function<void()> onQuitRequest;
  std::atomic<bool> quitRequestTaken{false};

  // The window's thread only.
  HICON icon = nullptr;
  std::uint64_t iconShown = 0; // the generation of the bytes `icon` was made from
  bool added = false;

  std::mutex lock; // everything below
  std::vector<unsigned char> iconBytes;
  std::uint64_t iconGeneration = 0; // 0: no icon asked for yet
  std::wstring tip;
  bool removed = false;
  std::vector<Item> items;

  ClickHandOver clicks;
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

// Picks the smallest image of the ICO that is at least `size` (else the largest) and makes an icon
// of it at `size`.
HICON iconFromIco(const std::vector<unsigned char> &ico, int size) {
  if (ico.size() < 6)
    return nullptr;
  const auto u16 = [&](size_t o) { return static_cast<unsigned>(ico[o] | ico[o + 1] << 8); };
  const auto u32 = [&](size_t o) { return static_cast<size_t>(u16(o) | u16(o + 2) << 16); };
  const unsigned count = u16(4);
  if (u16(2) != 1 || ico.size() < 6 + 16 * size_t(count))
    return nullptr;
  int best = -1, bestSide = 0;
  for (unsigned k = 0; k < count; ++k) {
    const size_t e = 6 + 16 * k;
    const int side = ico[e] ? ico[e] : 256;
    if (u32(e + 12) + u32(e + 8) > ico.size())
      continue;
    const bool better = best < 0 || (side >= size && (bestSide < size || side < bestSide)) ||
                        (side < size && bestSide < size && side > bestSide);
    if (better)
      best = static_cast<int>(k), bestSide = side;
  }
  if (best < 0)
    return nullptr;
  const size_t e = 6 + 16 * best;
  return CreateIconFromResourceEx(const_cast<PBYTE>(ico.data() + u32(e + 12)), static_cast<DWORD>(u32(e + 8)),
                                  TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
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
  {
    std::lock_guard guard(tray.lock);
    for (size_t k = 0; k < tray.items.size(); ++k) {
      const Item &it = tray.items[k];
      if (it.separator)
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      else
        AppendMenuW(menu, MF_STRING, kFirstItemId + k, it.label.c_str());
    }
  }
  POINT pt;
  GetCursorPos(&pt);
  SetForegroundWindow(hwnd); // so that the menu closes when the user clicks elsewhere
  const UINT cmd = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN,
                                  pt.x, pt.y, 0, hwnd, nullptr);
  PostMessageW(hwnd, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (cmd >= kFirstItemId)
    tray.clicks.hand(static_cast<int>(cmd - kFirstItemId));
}

LRESULT CALLBACK trayProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == tray.taskbarCreated && tray.taskbarCreated != 0) {
    tray.added = false; // Explorer (re)started: the icon is gone and must be added again
    refresh(true);
    return 0;
  }
  if (msg == tray.quitRequest && tray.quitRequest != 0) {
    // The Quit waits for taskkill: not on this thread, which must keep answering.
    if (!tray.quitRequestTaken.exchange(true) && tray.onQuitRequest)
      std::thread(tray.onQuitRequest).detach();
    return 1;
  }
  switch (msg) {
  case kNotify:
    if (LOWORD(lp) == WM_LBUTTONUP || LOWORD(lp) == WM_RBUTTONUP)
      showMenu(hwnd);
    return 0;
  case kLook:
    return refresh(false) ? 1 : 0;
  case WM_DPICHANGED:
    refresh(true);
    return 0;
  case WM_CLOSE:
    if (tray.quitRequested)
      DestroyWindow(hwnd);
    return 0; // from anyone else: ignored
  case WM_DESTROY:
    if (!tray.quitRequested)
      return 0; // only a sent message: the window goes only through Quit
    deleteIcon(hwnd);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

bool trayRun(std::function<void()> onReady, std::function<void()> onExit, std::string &error) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = trayProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"VeltroTrayWindow";
  RegisterClassExW(&wc);
  tray.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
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
    if (got == -1 || (got == 0 && tray.quitRequested))
      break;
    if (got == 0)
      continue; // a WM_QUIT that another program posted to this thread
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (onExit)
    onExit();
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

// Win32 popup menus show no tooltips for their items: the tooltip is not kept.
int trayAddItem(const std::string &title, const std::string &) {
  std::lock_guard guard(tray.lock);
  tray.items.push_back({wide(menuLabel(title)).value_or(L""), false});
  return static_cast<int>(tray.items.size() - 1);
}

void trayAddSeparator() {
  std::lock_guard guard(tray.lock);
  tray.items.push_back({L"", true});
}

int trayWaitClick() {
  return tray.clicks.wait();
}

void trayAcceptQuitRequests(const std::string &messageName, std::function<void()> onRequest) {
  tray.onQuitRequest = std::move(onRequest);
  tray.quitRequest = RegisterWindowMessageW(wide(messageName).value_or(L"").c_str());
}

// The icon is only ever accepted by a notification area that shows it.
bool trayIconSeen() {
  return true;
}

void trayQuit() {
  if (!tray.quitRequested.exchange(true))
    PostMessageW(tray.hwnd, WM_CLOSE, 0, 0);
}

} // namespace veltro::os
