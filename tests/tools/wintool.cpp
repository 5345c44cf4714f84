// What a user sees and does, for the end-to-end suites under Wine:
//   wintool box CAPTION TIMEOUT_MS   waits for a message box with that caption, prints
//                                    {"caption":..,"text":..,"owned":..,"buttons":[..],"icon":..}
//                                    and presses its OK button (buttons: the ids of its push
//                                    buttons, 1 for OK; icon: whether it shows one)
//   wintool boxes                    prints every open message box, one JSON line each
//   wintool windows                  prints every visible top-level window (class, caption, pid)
//   wintool rects CLASS              prints the screen rectangle of every visible window of that
//                                    class, children included ({"left":..,"top":..,"right":..,"bottom":..})
//   wintool forget-icon CLASS        removes the tray icon (id 1) of the window of that class, as a
//                                    crashed taskbar loses it
//   wintool broadcast NAME           broadcasts the registered window message NAME (TaskbarCreated)
//   wintool has-icon CLASS           exits 0 when the notification area holds the tray icon (id 1)
//                                    of the window of that class, 1 otherwise
//   wintool hostile CLASS            what any program of the session can send: WM_APP to WM_APP+16
//                                    with parameters that point nowhere, broadcast (posted and
//                                    sent), then WM_CLOSE and WM_DESTROY to the window of that class
//                                    and WM_QUIT to its thread
//   wintool refuse-icons FILE [CLASS] plays a taskbar that is not ready: a notification area that
//                                    refuses every icon while FILE exists, then goes and announces
//                                    TaskbarCreated, as the real one does when it comes up. With
//                                    CLASS it plays an Explorer restart instead: the icon of the
//                                    window of that class is gone, TaskbarCreated is announced at
//                                    once while icons are still refused, and nothing when it goes
//   wintool ps                       prints every process: {"pid":..,"parent":..,"exe":..}
//   wintool shortcut FILE            reads a shortcut (.lnk) through IShellLink and prints
//                                    {"target":..,"args":..,"icon":..,"iconIndex":..}
//   wintool hold-mutex NAME FILE [SDDL]
//                                    holds the named mutex (as a launcher does) while FILE exists;
//                                    with SDDL, the mutex has that security descriptor (as one of a
//                                    launcher started elevated, which this user may not open)
//   wintool has-mutex NAME           exits 0 when a mutex of that name exists (also one this user
//                                    may not open), 1 otherwise
//   wintool press CAPTION TEXT TIMEOUT_MS
//                                    waits for a visible, enabled button or checkbox labelled TEXT
//                                    ("&" left out) in the window with that caption (blanks around
//                                    it left out) and clicks it
//   wintool exec [NAME=VALUE | -NAME]... -- PROGRAM [ARGS]...
//                                    runs PROGRAM with those environment changes (Wine sets some
//                                    variables, such as ProgramFiles, itself), waits, and exits with
//                                    its exit code (also written to WINTOOL_EXIT_FILE when set)
// With WINTOOL_DESKTOP set, it looks at the windows of that Wine desktop (wine explorer /desktop=NAME).
#include <windows.h>

#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring &w) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string json(const std::wstring &w) {
  std::string out = "\"";
  for (char c : utf8(w)) {
    if (c == '"' || c == '\\')
      out += '\\', out += c;
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out + "\"";
}

std::wstring textOf(HWND h) {
  wchar_t buf[4096];
  const int n = GetWindowTextW(h, buf, 4096);
  return std::wstring(buf, n > 0 ? n : 0);
}

std::wstring classOf(HWND h) {
  wchar_t buf[256];
  const int n = GetClassNameW(h, buf, 256);
  return std::wstring(buf, n > 0 ? n : 0);
}

struct Box {
  HWND hwnd;
  std::wstring caption, text;
};

std::vector<Box> boxes() {
  std::vector<Box> out;
  EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        if (classOf(h) == L"#32770" && IsWindowVisible(h)) {
          wchar_t text[4096] = {};
          GetDlgItemTextW(h, 0xFFFF, text, 4096); // the message of a MessageBox
          reinterpret_cast<std::vector<Box> *>(lp)->push_back({h, textOf(h), text});
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// What else the box shows: its owner, its push buttons (by id) and whether it has an icon.
std::string boxDetails(HWND box) {
  struct Seen {
    std::string buttons;
    bool icon = false;
  } seen;
  EnumChildWindows(
      box,
      [](HWND c, LPARAM lp) -> BOOL {
        auto &seen = *reinterpret_cast<Seen *>(lp);
        if (!IsWindowVisible(c))
          return TRUE;
        const LONG style = GetWindowLongW(c, GWL_STYLE);
        if (classOf(c) == L"Button" && (style & BS_TYPEMASK) <= BS_DEFPUSHBUTTON)
          seen.buttons += (seen.buttons.empty() ? "" : ",") + std::to_string(GetDlgCtrlID(c));
        if (classOf(c) == L"Static" && (style & SS_TYPEMASK) == SS_ICON && SendMessageW(c, STM_GETICON, 0, 0))
          seen.icon = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  return std::string(",\"owned\":") + (GetWindow(box, GW_OWNER) ? "true" : "false") + ",\"buttons\":[" +
         seen.buttons + "],\"icon\":" + (seen.icon ? "true" : "false");
}

LRESULT CALLBACK refusingTray(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA)
    return FALSE; // Shell_NotifyIcon reports this answer: the icon was not taken
  return DefWindowProcW(h, msg, wp, lp);
}

// Shell_NotifyIcon hands icons to the first "Shell_TrayWnd" window it finds: a top-most one made
// now comes before the real taskbar.
int refuseIcons(const wchar_t *whileFile, const wchar_t *restartOf) {
  if (restartOf) {
    // The real taskbar loses the icon, as when its Explorer ends.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = FindWindowW(restartOf, nullptr);
    nid.uID = 1;
    if (!nid.hWnd || !Shell_NotifyIconW(NIM_DELETE, &nid))
      return 1;
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = refusingTray;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"Shell_TrayWnd";
  RegisterClassW(&wc);
  HWND tray = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, wc.hInstance, nullptr);
  if (!tray || FindWindowW(L"Shell_TrayWnd", nullptr) != tray)
    return 1;
  const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  DWORD_PTR result;
  // A restarted Explorer announces itself before its notification area takes icons.
  if (restartOf)
    SendMessageTimeoutW(HWND_BROADCAST, taskbarCreated, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
  MSG msg;
  while (GetFileAttributesW(whileFile) != INVALID_FILE_ATTRIBUTES) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&msg);
  }
  DestroyWindow(tray);
  if (!restartOf)
    SendMessageTimeoutW(HWND_BROADCAST, taskbarCreated, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
  return 0;
}

int hostile(const wchar_t *cls) {
  HWND target = FindWindowW(cls, nullptr);
  if (!target)
    return 1;
  for (UINT msg = WM_APP; msg <= WM_APP + 16; ++msg)
    for (const LPARAM lp : {LPARAM(1), LPARAM(0xDEADBEEF), LPARAM(-1), LPARAM(0x7FFF0000)}) {
      PostMessageW(HWND_BROADCAST, msg, 0xBAD, lp);
      DWORD_PTR result;
      SendMessageTimeoutW(HWND_BROADCAST, msg, 0xBAD, lp, SMTO_ABORTIFHUNG, 2000, &result);
    }
  PostMessageW(target, WM_CLOSE, 0, 0);
  DWORD_PTR result;
  SendMessageTimeoutW(target, WM_DESTROY, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
  PostThreadMessageW(GetWindowThreadProcessId(target, nullptr), WM_QUIT, 0, 0);
  return 0;
}

// Quoting by the rules CommandLineToArgvW undoes.
std::wstring quote(const std::wstring &a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

int exec(int argc, wchar_t **argv) {
  int i = 2;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    std::wstring a = argv[i];
    if (a[0] == L'-')
      SetEnvironmentVariableW(a.c_str() + 1, nullptr);
    else if (size_t eq = a.find(L'=', 1); eq != std::wstring::npos)
      SetEnvironmentVariableW(a.substr(0, eq).c_str(), a.substr(eq + 1).c_str());
  }
  if (++i >= argc)
    return 2;
  std::wstring line;
  for (int k = i; k < argc; ++k)
    line += (k > i ? L" " : L"") + quote(argv[k]);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Detached, as a program started from Explorer: no console of wintool's reaches the program.
  if (!CreateProcessW(argv[i], line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si,
                      &pi)) {
    std::fprintf(stderr, "wintool: cannot start the program (%lu)\n", GetLastError());
    return 127;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  wchar_t exitFile[32768];
  if (GetEnvironmentVariableW(L"WINTOOL_EXIT_FILE", exitFile, 32768)) {
    HANDLE h = CreateFileW(exitFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    const std::string text = std::to_string(code);
    DWORD n = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(h);
  }
  return static_cast<int>(code);
}

int shortcut(const wchar_t *file) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    return 1;
  IShellLinkW *link = nullptr;
  IPersistFile *persist = nullptr;
  int code = 1;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void **>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&persist))) &&
      SUCCEEDED(persist->Load(file, STGM_READ))) {
    wchar_t target[MAX_PATH] = {}, args[4096] = {}, icon[MAX_PATH] = {};
    int iconIndex = 0;
    link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
    link->GetArguments(args, 4096);
    link->GetIconLocation(icon, MAX_PATH, &iconIndex);
    std::printf("{\"target\":%s,\"args\":%s,\"icon\":%s,\"iconIndex\":%d}\n", json(target).c_str(),
                json(args).c_str(), json(icon).c_str(), iconIndex);
    code = 0;
  }
  if (persist)
    persist->Release();
  if (link)
    link->Release();
  CoUninitialize();
  return code;
}

int holdMutex(const wchar_t *name, const wchar_t *whileFile, const wchar_t *sddl) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (sddl && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                  sddl, SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr))
    return 1;
  HANDLE mutex = CreateMutexW(sddl ? &attributes : nullptr, FALSE, name);
  if (!mutex)
    return 1;
  while (GetFileAttributesW(whileFile) != INVALID_FILE_ATTRIBUTES)
    Sleep(100);
  CloseHandle(mutex);
  return 0;
}

// Holds `file` open as a program that reads it does (others may read it, not write, rename or delete
// it) while `whileFile` exists; makes `whileFile`-held once it holds it.
int holdFile(const wchar_t *file, const wchar_t *whileFile) {
  HANDLE h = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return 1;
  // WHILE_FILE-held says that it is held.
  CloseHandle(CreateFileW((std::wstring(whileFile) + L"-held").c_str(), GENERIC_WRITE, 0, nullptr,
                          CREATE_ALWAYS, 0, nullptr));
  while (GetFileAttributesW(whileFile) != INVALID_FILE_ATTRIBUTES)
    Sleep(100);
  CloseHandle(h);
  return 0;
}

// The visible, enabled button (or checkbox) labelled `text` in `top`; null when there is none.
HWND findButton(HWND top, const std::wstring &text) {
  struct Search {
    std::wstring text;
    HWND found = nullptr;
  } search{text};
  EnumChildWindows(
      top,
      [](HWND c, LPARAM lp) -> BOOL {
        auto &search = *reinterpret_cast<Search *>(lp);
        std::wstring label = textOf(c);
        std::erase(label, L'&');
        if (classOf(c) == L"Button" && IsWindowVisible(c) && IsWindowEnabled(c) && label == search.text) {
          search.found = c;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A visible top-level window whose caption is `caption`, blanks around it left out (NSIS adds one on
// some pages); null when there is none.
HWND findTopWindow(const std::wstring &caption) {
  struct Search {
    std::wstring caption;
    HWND found = nullptr;
  } search{caption};
  EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        auto &search = *reinterpret_cast<Search *>(lp);
        std::wstring text = textOf(h);
        text.erase(0, text.find_first_not_of(L' '));
        text.erase(text.find_last_not_of(L' ') + 1);
        if (IsWindowVisible(h) && text == search.caption) {
          search.found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int press(const wchar_t *caption, const wchar_t *text, DWORD timeoutMs) {
  const DWORD until = GetTickCount() + timeoutMs;
  do {
    HWND top = findTopWindow(caption);
    if (HWND button = top ? findButton(top, text) : nullptr) {
      PostMessageW(button, BM_CLICK, 0, 0);
      return 0;
    }
    Sleep(50);
  } while (static_cast<LONG>(until - GetTickCount()) > 0);
  return 1;
}

// Types `text` into the first visible, enabled edit field of the window `caption` (a wizard's folder
// page), as a user replacing what it held would.
int typeText(const wchar_t *caption, const wchar_t *text, DWORD timeoutMs) {
  const DWORD until = GetTickCount() + timeoutMs;
  do {
    HWND edit = nullptr;
    if (HWND top = findTopWindow(caption))
      EnumChildWindows(
          top,
          [](HWND c, LPARAM lp) -> BOOL {
            if (classOf(c) != L"Edit" || !IsWindowVisible(c) || !IsWindowEnabled(c))
              return TRUE;
            *reinterpret_cast<HWND *>(lp) = c;
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&edit));
    if (edit) {
      SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
      return 0;
    }
    Sleep(50);
  } while (static_cast<LONG>(until - GetTickCount()) > 0);
  return 1;
}

} // namespace

void printRects(HWND h, const std::wstring &cls) {
  if (classOf(h) == cls && IsWindowVisible(h)) {
    RECT r;
    GetWindowRect(h, &r);
    std::printf("{\"left\":%ld,\"top\":%ld,\"right\":%ld,\"bottom\":%ld}\n", r.left, r.top, r.right,
                r.bottom);
  }
}

int wmain(int argc, wchar_t **argv) {
  const std::wstring cmd = argc > 1 ? argv[1] : L"";
  wchar_t desktop[256];
  if (GetEnvironmentVariableW(L"WINTOOL_DESKTOP", desktop, 256)) {
    // The desktop may still be coming up.
    HDESK d = nullptr;
    for (int i = 0; i < 200 && !(d = OpenDesktopW(desktop, 0, FALSE, GENERIC_ALL)); ++i)
      Sleep(100);
    if (!d || !SetThreadDesktop(d)) {
      std::fprintf(stderr, "wintool: no desktop %ls\n", desktop);
      return 3;
    }
  }
  if (cmd == L"rects" && argc > 2) {
    static std::wstring cls;
    cls = argv[2];
    EnumWindows(
        [](HWND h, LPARAM) -> BOOL {
          printRects(h, cls);
          EnumChildWindows(
              h,
              [](HWND c, LPARAM) -> BOOL {
                printRects(c, cls);
                return TRUE;
              },
              0);
          return TRUE;
        },
        0);
    return 0;
  }
  if (cmd == L"box" && argc > 3) {
    const DWORD until = GetTickCount() + static_cast<DWORD>(_wtoi(argv[3]));
    do {
      for (const Box &b : boxes()) {
        if (b.caption != argv[2])
          continue;
        std::printf("{\"caption\":%s,\"text\":%s%s}\n", json(b.caption).c_str(), json(b.text).c_str(),
                    boxDetails(b.hwnd).c_str());
        std::fflush(stdout);
        PostMessageW(b.hwnd, WM_COMMAND, IDOK, 0);
        return 0;
      }
      Sleep(50);
    } while (static_cast<LONG>(until - GetTickCount()) > 0);
    return 1;
  }
  if (cmd == L"boxes") {
    for (const Box &b : boxes())
      std::printf("{\"caption\":%s,\"text\":%s}\n", json(b.caption).c_str(), json(b.text).c_str());
    return 0;
  }
  if (cmd == L"windows") {
    EnumWindows(
        [](HWND h, LPARAM) -> BOOL {
          DWORD pid = 0;
          GetWindowThreadProcessId(h, &pid);
          std::printf("{\"class\":%s,\"caption\":%s,\"pid\":%lu,\"visible\":%s}\n", json(classOf(h)).c_str(),
                      json(textOf(h)).c_str(), pid, IsWindowVisible(h) ? "true" : "false");
          return TRUE;
        },
        0);
    return 0;
  }
  if (cmd == L"exec")
    return exec(argc, argv);
  if (cmd == L"forget-icon" && argc > 2) {
    HWND h = FindWindowW(argv[2], nullptr);
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = h;
    nid.uID = 1;
    return h && Shell_NotifyIconW(NIM_DELETE, &nid) ? 0 : 1;
  }
  if (cmd == L"has-icon" && argc > 2) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = FindWindowW(argv[2], nullptr);
    nid.uID = 1;
    return nid.hWnd && Shell_NotifyIconW(NIM_MODIFY, &nid) ? 0 : 1; // changes nothing: no flags
  }
  if (cmd == L"hostile" && argc > 2)
    return hostile(argv[2]);
  if (cmd == L"refuse-icons" && argc > 2)
    return refuseIcons(argv[2], argc > 3 ? argv[3] : nullptr);
  if (cmd == L"broadcast" && argc > 2) {
    const UINT msg = RegisterWindowMessageW(argv[2]);
    DWORD_PTR result;
    SendMessageTimeoutW(HWND_BROADCAST, msg, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    return 0;
  }
  if (cmd == L"shortcut" && argc > 2)
    return shortcut(argv[2]);
  if (cmd == L"hold-mutex" && argc > 3)
    return holdMutex(argv[2], argv[3], argc > 4 ? argv[4] : nullptr);
  if (cmd == L"type" && argc > 4)
    return typeText(argv[2], argv[3], static_cast<DWORD>(_wtoi(argv[4])));
  if (cmd == L"hold-file" && argc > 3)
    return holdFile(argv[2], argv[3]);
  if (cmd == L"press" && argc > 4)
    return press(argv[2], argv[3], static_cast<DWORD>(_wtoi(argv[4])));
  if (cmd == L"has-mutex" && argc > 2) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, argv[2]);
    const DWORD error = GetLastError();
    if (mutex)
      CloseHandle(mutex);
    return mutex || error == ERROR_ACCESS_DENIED ? 0 : 1;
  }
  if (cmd == L"ps") {
    // A list that cannot be read fails (exit code 1), never reads as an empty one: there is always
    // this process in it.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "wintool ps: no snapshot of the processes (error %lu)\n", GetLastError());
      return 1;
    }
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    if (!Process32FirstW(snap, &pe)) {
      std::fprintf(stderr, "wintool ps: the snapshot lists no process (error %lu)\n", GetLastError());
      CloseHandle(snap);
      return 1;
    }
    for (BOOL ok = TRUE; ok; ok = Process32NextW(snap, &pe))
      std::printf("{\"pid\":%lu,\"parent\":%lu,\"exe\":%s}\n", pe.th32ProcessID, pe.th32ParentProcessID,
                  json(pe.szExeFile).c_str());
    CloseHandle(snap);
    return 0;
  }
  std::fprintf(
      stderr,
      "usage: wintool box CAPTION TIMEOUT_MS | boxes | windows | rects CLASS | forget-icon CLASS | has-icon "
      "CLASS |\n"
      "       hostile CLASS | refuse-icons FILE [CLASS] | broadcast NAME | ps | shortcut FILE |\n"
      "       hold-mutex NAME FILE [SDDL] | hold-file FILE WHILE_FILE | has-mutex NAME |\n"
      "       press CAPTION TEXT TIMEOUT_MS | type CAPTION TEXT TIMEOUT_MS |\n"
      "       exec ENV... -- PROGRAM ARGS...\n");
  return 2;
}
