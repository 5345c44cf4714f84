// A recording stand-in for the programs the launcher starts (msedge.exe, rundll32.exe, node.exe,
// taskkill.exe): appends one JSON line to the file named by VELTRO_RECORD, then exits. The line
// holds what the child of a launcher can see of how it was started:
//   exe, pid, args (as Windows parses them), created (Unix ms), cwd, env (the whole block),
//   show (wShowWindow, or -1 when the start-up information sets none), consoleWindow (whether it
//   got a console window: a console program gets none with CREATE_NO_WINDOW), stdin/stdout/stderr
//   ("null" for the null device, else "other"), and with VELTRO_PROBE_FILE and VELTRO_PROBE_HANDLE
//   (a handle value of the parent open on that file) "inheritedFile", with VELTRO_PROBE_PORT and
//   VELTRO_PROBE_SOCKETS (comma-separated socket values of the parent, bound or connected to that
//   port) "inheritedSockets": whether the child can use those values as those objects.
// A console program, so that it can tell CREATE_NO_WINDOW. It stays alive after recording when
// VELTRO_RECORD_STAY names its own file name (node.exe, when it plays the service).
#include <winsock2.h>

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {
void appendEscaped(std::wstring &out, const wchar_t *s) {
  out += L'"';
  for (; *s; ++s) {
    if (*s == L'"' || *s == L'\\')
      out += L'\\', out += *s;
    else if (*s < 0x20) {
      wchar_t buf[8];
      wsprintfW(buf, L"\\u%04x", *s);
      out += buf;
    } else
      out += *s;
  }
  out += L'"';
}

std::wstring env(const wchar_t *name) {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

// The null device: a character device that is no console, reads nothing and takes every write.
const wchar_t *kindOf(DWORD which) {
  HANDLE h = GetStdHandle(which);
  DWORD mode = 0, n = 0;
  if (!h || h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_CHAR || GetConsoleMode(h, &mode))
    return L"other";
  char buf[4] = {'a', 'b', 'c', 'd'};
  const BOOL ok = which == STD_INPUT_HANDLE ? ReadFile(h, buf, sizeof buf, &n, nullptr) && n == 0
                                            : WriteFile(h, buf, sizeof buf, &n, nullptr) && n == sizeof buf;
  return ok ? L"null" : L"other";
}

// Whether the handle value names the very file at `path` (not merely some object of the child's).
bool sameFile(HANDLE h, const std::wstring &path) {
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (!GetFileInformationByHandle(h, &a))
    return false;
  HANDLE own = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (own == INVALID_HANDLE_VALUE)
    return false;
  const BOOL ok = GetFileInformationByHandle(own, &b);
  CloseHandle(own);
  return ok && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Whether any of the socket values is a socket on `port` (its own or its peer's).
bool anySocketOn(const std::wstring &values, unsigned port) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  size_t i = 0;
  while (i < values.size()) {
    size_t j = values.find(L',', i);
    if (j == std::wstring::npos)
      j = values.size();
    const auto s = static_cast<SOCKET>(_wcstoui64(values.substr(i, j - i).c_str(), nullptr, 10));
    sockaddr_in addr{};
    int len = sizeof addr;
    if (getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0 && ntohs(addr.sin_port) == port)
      return true;
    len = sizeof addr;
    if (getpeername(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0 && ntohs(addr.sin_port) == port)
      return true;
    i = j + 1;
  }
  return false;
}
} // namespace

int wmain() {
  const std::wstring path = env(L"VELTRO_RECORD");
  if (path.empty())
    return 3;
  wchar_t self[32768];
  GetModuleFileNameW(nullptr, self, 32768);
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring line = L"{\"exe\":";
  appendEscaped(line, self);
  line += L",\"pid\":" + std::to_wstring(GetCurrentProcessId()) + L",\"args\":[";
  for (int i = 1; i < argc; ++i) {
    if (i > 1)
      line += L',';
    appendEscaped(line, argv[i]);
  }
  // When this process was created, in Unix milliseconds: the moment the launcher started it.
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  line += L"],\"created\":" + std::to_wstring((ticks - 116444736000000000ULL) / 10000ULL) + L",\"cwd\":";
  wchar_t cwd[32768];
  GetCurrentDirectoryW(32768, cwd);
  appendEscaped(line, cwd);
  line += L",\"env\":[";
  if (LPWCH block = GetEnvironmentStringsW()) {
    for (const wchar_t *p = block; *p; p += wcslen(p) + 1) {
      if (p != block)
        line += L',';
      appendEscaped(line, p);
    }
    FreeEnvironmentStringsW(block);
  }
  STARTUPINFOW si{};
  GetStartupInfoW(&si);
  line += L"],\"show\":" + std::to_wstring(si.dwFlags & STARTF_USESHOWWINDOW ? si.wShowWindow : -1);
  line += L",\"consoleWindow\":" + std::wstring(GetConsoleWindow() ? L"true" : L"false");
  line += L",\"stdin\":\"" + std::wstring(kindOf(STD_INPUT_HANDLE)) + L"\",\"stdout\":\"" +
          kindOf(STD_OUTPUT_HANDLE) + L"\",\"stderr\":\"" + kindOf(STD_ERROR_HANDLE) + L"\"";
  if (const std::wstring file = env(L"VELTRO_PROBE_FILE"); !file.empty()) {
    const auto h = reinterpret_cast<HANDLE>(_wcstoui64(env(L"VELTRO_PROBE_HANDLE").c_str(), nullptr, 10));
    line += L",\"inheritedFile\":" + std::wstring(sameFile(h, file) ? L"true" : L"false");
  }
  if (const std::wstring port = env(L"VELTRO_PROBE_PORT"); !port.empty()) {
    const bool any = anySocketOn(env(L"VELTRO_PROBE_SOCKETS"), static_cast<unsigned>(_wtoi(port.c_str())));
    line += L",\"inheritedSockets\":" + std::wstring(any ? L"true" : L"false");
  }
  line += L"}\n";
  const int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string utf8(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(), n, nullptr,
                      nullptr);
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return 4;
  DWORD written = 0;
  WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(h);
  const std::wstring stay = env(L"VELTRO_RECORD_STAY");
  const wchar_t *name = wcsrchr(self, L'\\');
  if (!stay.empty() && name && !_wcsicmp(name + 1, stay.c_str()))
    Sleep(INFINITE);
  return 0;
}
