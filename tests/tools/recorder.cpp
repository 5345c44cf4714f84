// A recording stand-in for msedge.exe and rundll32.exe: appends one JSON line with its own path,
// its arguments as Windows parses them, and a few environment values to the file named by
// VELTRO_RECORD, then exits.
#include <windows.h>

#include <shellapi.h>

#include <string>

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
} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t path[32768];
  if (!GetEnvironmentVariableW(L"VELTRO_RECORD", path, 32768))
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
  // When this process was created, in Unix milliseconds: the moment the launcher started the browser.
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  line += L"],\"created\":" + std::to_wstring((ticks - 116444736000000000ULL) / 10000ULL) + L",\"cwd\":";
  wchar_t cwd[32768];
  GetCurrentDirectoryW(32768, cwd);
  appendEscaped(line, cwd);
  line += L"}\n";
  const int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string utf8(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(), n, nullptr,
                      nullptr);
  HANDLE h = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return 4;
  DWORD written = 0;
  WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(h);
  return 0;
}
