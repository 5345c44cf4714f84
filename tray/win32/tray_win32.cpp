// The tray facility: a hidden window owning one notification-area icon and its popup menu.
#include "../os.h"

#include "wide.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace veltro::os {
namespace {

constexpr UINT kNotify = WM_APP + 1;  // the icon's callback message
constexpr UINT kSetIcon = WM_APP + 2; // lParam: const std::vector<unsigned char>*
constexpr UINT kSetTip = WM_APP + 3;  // lParam: const std::wstring*
constexpr UINT kFirstItemId = 100;

struct Item {
  std::wstring title, tooltip;
  bool separator = false;
};

struct Tray {
  HWND hwnd = nullptr;
  UINT taskbarCreated = 0;
  HICON icon = nullptr;
  bool added = false;
  std::vector<unsigned char> iconBytes;
  std::wstring tip;

  std::mutex lock; // items and click hand-over
  std::vector<Item> items;
  std::condition_variable clicked;
  bool waiting = false;
  int click = -1;

  std::atomic<bool> quitRequested{false};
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

void updateIcon(bool rebuild) {
  if (rebuild && !tray.iconBytes.empty()) {
    if (tray.icon)
      DestroyIcon(tray.icon);
    tray.icon = iconFromIco(tray.iconBytes, iconSizeForWindow(tray.hwnd));
  }
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = tray.hwnd;
  nid.uID = 1;
  nid.uFlags = NIF_MESSAGE | NIF_TIP | NIF_ICON;
  nid.uCallbackMessage = kNotify;
  nid.hIcon = tray.icon;
  wcsncpy(nid.szTip, tray.tip.c_str(), sizeof nid.szTip / sizeof nid.szTip[0] - 1);
  if (tray.added && Shell_NotifyIconW(NIM_MODIFY, &nid))
    return;
  // Not there (first time, or the taskbar restarted): add it; if the shell still has it, modify it.
  tray.added = Shell_NotifyIconW(NIM_ADD, &nid) || Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void deliverClick(int id) {
  std::lock_guard guard(tray.lock);
  if (!tray.waiting || tray.click >= 0)
    return; // nobody waits: the click is dropped
  tray.click = id;
  tray.clicked.notify_all();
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
        AppendMenuW(menu, MF_STRING, kFirstItemId + k, it.title.c_str());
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
    deliverClick(static_cast<int>(cmd - kFirstItemId));
}

LRESULT CALLBACK trayProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == tray.taskbarCreated && tray.taskbarCreated != 0) {
    tray.added = false; // Explorer restarted: the icon is gone and must be added again
    if (tray.icon)
      updateIcon(true);
    return 0;
  }
  switch (msg) {
  case kNotify:
    if (LOWORD(lp) == WM_LBUTTONUP || LOWORD(lp) == WM_RBUTTONUP)
      showMenu(hwnd);
    return 0;
  case kSetIcon:
    tray.iconBytes = *reinterpret_cast<const std::vector<unsigned char> *>(lp);
    updateIcon(true);
    return 0;
  case kSetTip:
    tray.tip = *reinterpret_cast<const std::wstring *>(lp);
    if (tray.icon || tray.added)
      updateIcon(false);
    return 0;
  case WM_DPICHANGED:
    if (tray.icon)
      updateIcon(true);
    return 0;
  case WM_CLOSE:
    DestroyWindow(hwnd);
    return 0;
  case WM_DESTROY: {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = 1;
    Shell_NotifyIconW(NIM_DELETE, &nid);
    PostQuitMessage(0);
    return 0;
  }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

void trayRun(std::function<void()> onReady, std::function<void()> onExit) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = trayProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"VeltroTrayWindow";
  RegisterClassExW(&wc);
  tray.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  // A hidden top-level window, not a message-only one: those miss the TaskbarCreated broadcast.
  tray.hwnd = CreateWindowExW(0, wc.lpszClassName, L"Veltro", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                              instance, nullptr);
  if (!tray.hwnd)
    return;
  std::thread(std::move(onReady)).detach();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (onExit)
    onExit();
}

void traySetIcon(std::span<const unsigned char> ico) {
  const std::vector<unsigned char> bytes(ico.begin(), ico.end());
  SendMessageW(tray.hwnd, kSetIcon, 0, reinterpret_cast<LPARAM>(&bytes));
}

void traySetTooltip(const std::string &text) {
  const std::wstring tip = wide(text).value_or(L"");
  SendMessageW(tray.hwnd, kSetTip, 0, reinterpret_cast<LPARAM>(&tip));
}

int trayAddItem(const std::string &title, const std::string &tooltip) {
  std::lock_guard guard(tray.lock);
  tray.items.push_back({wide(title).value_or(L""), wide(tooltip).value_or(L""), false});
  return static_cast<int>(tray.items.size() - 1);
}

void trayAddSeparator() {
  std::lock_guard guard(tray.lock);
  tray.items.push_back({L"", L"", true});
}

int trayWaitClick() {
  std::unique_lock guard(tray.lock);
  tray.waiting = true;
  tray.click = -1;
  tray.clicked.wait(guard, [] { return tray.click >= 0; });
  tray.waiting = false;
  return tray.click;
}

void trayQuit() {
  if (!tray.quitRequested.exchange(true))
    PostMessageW(tray.hwnd, WM_CLOSE, 0, 0);
}

} // namespace veltro::os
