// The launcher's operating-system layer on Windows.
#include "../os.h"
#include "../os_windows.h"

#include "../cmdline.h"
#include "../probe.h"
#include "common/files.h"
#include "common/process.h"
#include "error_text.h"
#include "wide.h"

#include <windows.h>

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>

namespace veltro::os {

std::string executablePath() {
  return common::ownProgram().value_or("");
}

std::vector<std::string> arguments() {
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  if (!argv)
    return out;
  for (int i = 0; i < argc; ++i)
    out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

std::optional<std::string> getEnv(const std::string &name) {
  const auto wname = wide(name);
  if (!wname)
    return std::nullopt;
  std::wstring buf(256, L'\0');
  while (true) {
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(wname->c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
      return std::string();
    }
    if (n < buf.size())
      return narrow(std::wstring_view(buf.data(), n));
    buf.resize(n);
  }
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  LPWCH block = GetEnvironmentStringsW();
  if (!block)
    return out;
  for (const wchar_t *p = block; *p; p += wcslen(p) + 1)
    out.push_back(narrow(p));
  FreeEnvironmentStringsW(block);
  return out;
}

std::optional<std::string> readFile(const std::string &path, std::size_t maxBytes) {
  return common::readRegularFile(path, maxBytes);
}

bool fileExists(const std::string &path) {
  const auto wpath = wide(path);
  return wpath && GetFileAttributesW(wpath->c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isProgramFile(const std::string &path) {
  const auto wpath = wide(path);
  if (!wpath)
    return false;
  const DWORD attributes = GetFileAttributesW(wpath->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void removeFile(const std::string &path) {
  if (const auto wpath = wide(path))
    DeleteFileW(wpath->c_str());
}

std::string windows::localAppDataFolder() {
  PWSTR folder = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)) && folder)
    out = narrow(folder);
  CoTaskMemFree(folder);
  return out;
}

struct Process {
  HANDLE handle = nullptr;
  DWORD id = 0;
  ~Process() {
    if (handle)
      CloseHandle(handle);
  }
};

ProcessPtr spawn(const Spawn &what, std::string &error) {
  const auto program = wide(what.program);
  auto cmd = wide(commandLine(what.program, what.args));
  if (!program || !cmd) {
    error = errorText(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::wstring envBlock;
  if (what.env) {
    for (const std::string &entry : *what.env) {
      const auto w = wide(entry);
      if (!w || w->empty())
        continue;
      envBlock += *w;
      envBlock.push_back(L'\0');
    }
    envBlock.push_back(L'\0');
    if (envBlock.size() == 1)
      envBlock.push_back(L'\0');
  }

  // The null device is the child's standard input, output and error, and the only handle it inherits:
  // without the list it would inherit every inheritable handle the launcher has at that moment.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  const bool haveNul = nul != INVALID_HANDLE_VALUE;
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<char> listBytes(listSize);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  const bool listed = haveNul && InitializeProcThreadAttributeList(list, 1, 0, &listSize) &&
                      UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &nul, sizeof nul,
                                                nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | (listed ? STARTF_USESTDHANDLES : 0);
  si.StartupInfo.wShowWindow = what.shown ? SW_SHOWNORMAL : SW_HIDE;
  if (listed) {
    si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul;
    si.lpAttributeList = list;
  }
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                      (what.noWindow ? CREATE_NO_WINDOW : 0);
  const BOOL ok = CreateProcessW(program->c_str(), cmd->data(), nullptr, nullptr, listed, flags,
                                 what.env ? envBlock.data() : nullptr, nullptr, &si.StartupInfo, &pi);
  const DWORD lastError = GetLastError();
  if (listed)
    DeleteProcThreadAttributeList(list);
  if (haveNul)
    CloseHandle(nul);
  if (!ok) {
    error = errorText(lastError);
    return nullptr;
  }
  CloseHandle(pi.hThread);
  auto p = std::make_shared<Process>();
  p->handle = pi.hProcess;
  p->id = pi.dwProcessId;
  return p;
}

int wait(const ProcessPtr &process) {
  WaitForSingleObject(process->handle, INFINITE);
  DWORD code = 0;
  return GetExitCodeProcess(process->handle, &code) ? static_cast<int>(code) : -1;
}

bool waitFor(const ProcessPtr &process, Clock::duration limit) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
  return WaitForSingleObject(process->handle,
                             static_cast<DWORD>(std::clamp<long long>(ms, 0, INFINITE - 1))) == WAIT_OBJECT_0;
}

void terminate(const ProcessPtr &process) {
  TerminateProcess(process->handle, 1);
}

std::int64_t processId(const ProcessPtr &process) {
  return process ? process->id : 0;
}

// Windows shows the image of another user's or an elevated process as well; its environment and
// arguments are not read.
std::optional<ProcessFacts> describeProcess(std::int64_t pid) {
  const auto image = common::programOf(pid);
  if (!image)
    return std::nullopt;
  return ProcessFacts{*image, {}, {}};
}

void exitProcess(int code) {
  ExitProcess(static_cast<UINT>(code));
}

void messageBox(const std::string &text, const std::string &caption) {
  using Fn = int(WINAPI *)(HWND, LPCWSTR, LPCWSTR, UINT);
  HMODULE user32 = LoadLibraryW(L"user32.dll");
  auto fn = user32 ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(user32, "MessageBoxW")))
                   : nullptr;
  if (!fn)
    return;
  const auto wtext = wide(text), wcaption = wide(caption);
  fn(nullptr, wtext ? wtext->c_str() : nullptr, wcaption ? wcaption->c_str() : nullptr,
     MB_OK | MB_ICONINFORMATION);
}

bool mutexAlreadyExists(const std::string &name) {
  using Fn = HANDLE(WINAPI *)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto fn = kernel32
                ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(kernel32, "CreateMutexW")))
                : nullptr;
  if (!fn)
    return false;
  const auto wname = wide(name); // a name with a NUL cannot exist: the mutex is then unnamed
  SetLastError(0);
  HANDLE mutex = fn(nullptr, FALSE, wname ? wname->c_str() : nullptr);
  const bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
  // The first instance holds the name until it ends. A second one lets go at once: it may wait on a
  // box for long, and an installer waits for the name to go once the first launcher has quit.
  if (exists && mutex)
    CloseHandle(mutex);
  return exists;
}

bool httpAnswers(std::int64_t port, Clock::duration limit) {
  return probeHttp(port, limit);
}

// The Windows launcher takes no commands and always has its tray icon (windows_conventions.cpp):
// nothing is handed over, and it never needs to tell the user where its menu went.
void notifyUser(const std::string &, const std::string &) {}
bool handOver(const std::string &, const std::string &) {
  return false;
}
void acceptCommands(std::function<void(const std::string &)>) {}

} // namespace veltro::os
