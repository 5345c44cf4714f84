#include "win32/installer/setup_system_win32.h"

#include "common/files.h"
#include "installer/install_paths.h"
#include "win32/wide.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <wtsapi32.h>

#include <memory>

namespace veltro::setup {

namespace {

// A list longer than this is not one of ours.
constexpr std::size_t maxReadBytes = 4 << 20;

DWORD attributes(const std::string &path) {
  const auto w = wide(path);
  return w ? GetFileAttributesW(w->c_str()) : INVALID_FILE_ATTRIBUTES;
}

// WTSEnumerateProcessesExW's level 1 (its declarations are not in mingw-w64's headers).
struct ProcessInfoEx {
  DWORD SessionId;
  DWORD ProcessId;
  LPWSTR pProcessName;
  PSID pUserSid;
  DWORD NumberOfThreads, HandleCount, PagefileUsage, PeakPagefileUsage, WorkingSetSize, PeakWorkingSetSize;
  LARGE_INTEGER UserTime, KernelTime;
};
using EnumerateEx = BOOL(WINAPI *)(HANDLE, DWORD *, DWORD, LPWSTR *, DWORD *);
using FreeEx = BOOL(WINAPI *)(int, PVOID, DWORD);
constexpr DWORD anySession = 0xFFFFFFFE; // WTS_ANY_SESSION
constexpr int processInfoLevelEx = 1;    // WTSTypeProcessInfoLevel1

// This process's user (its token's SID), copied.
std::unique_ptr<unsigned char[]> userOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token))
    return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<unsigned char[]>(size ? size : 1);
  const bool ok = size && GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
  CloseHandle(token);
  return ok ? std::move(buffer) : nullptr;
}

PSID sidOf(const std::unique_ptr<unsigned char[]> &user) {
  return reinterpret_cast<TOKEN_USER *>(user.get())->User.Sid;
}

} // namespace

std::optional<FileIdentity> Win32SetupSystem::identity(const std::string &path) {
  const auto w = wide(path);
  if (!w || w->empty())
    return std::nullopt;
  // No access asked beyond the attributes; BACKUP_SEMANTICS opens folders too; a junction or link
  // is followed to what it names.
  HANDLE handle =
      CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!ok)
    return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::string Win32SetupSystem::fullPath(const std::string &path) {
  const auto w = wide(path);
  if (!w)
    return path;
  std::wstring full(32768, L'\0');
  const DWORD length = GetFullPathNameW(w->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size())
    return path;
  full.resize(length);
  // "C:\" keeps its "\" ("C:" alone is the drive's current folder).
  while (full.size() > 3 && full.back() == L'\\')
    full.pop_back();
  return narrow(full);
}

bool Win32SetupSystem::isFile(const std::string &path) {
  const DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Win32SetupSystem::exists(const std::string &path) {
  return attributes(path) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> Win32SetupSystem::readFile(const std::string &path) {
  return common::readRegularFile(path, maxReadBytes);
}

bool Win32SetupSystem::writeFile(const std::string &path, const std::string &bytes) {
  const auto w = wide(path);
  if (!w)
    return false;
  HANDLE file =
      CreateFileW(w->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  return CloseHandle(file) && ok;
}

bool Win32SetupSystem::removeFile(const std::string &path) {
  const auto w = wide(path);
  return w && DeleteFileW(w->c_str());
}

bool Win32SetupSystem::moveFile(const std::string &from, const std::string &to) {
  const auto source = wide(from), target = wide(to);
  // No MOVEFILE_REPLACE_EXISTING: an existing file is never replaced; no COPY_ALLOWED: a rename.
  return source && target && MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_WRITE_THROUGH);
}

bool Win32SetupSystem::makeFolder(const std::string &path) {
  const DWORD a = attributes(path);
  if (a != INVALID_FILE_ATTRIBUTES)
    return (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const auto parent = parentPath(path);
  if (!parent.empty() && parent != path && !makeFolder(parent))
    return false;
  const auto w = wide(path);
  return w && (CreateDirectoryW(w->c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
}

bool Win32SetupSystem::removeTree(const std::string &path) {
  const DWORD a = attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES)
    return false;
  const auto w = wide(path);
  if (!w)
    return false;
  // A link or junction is removed itself, never what it leads to.
  if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT))
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w->c_str()) : DeleteFileW(w->c_str());
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((*w + L"\\*").c_str(), &found);
  bool ok = true;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..")
        ok = removeTree(joinPath(path, narrow(name))) && ok;
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  return RemoveDirectoryW(w->c_str()) && ok;
}

bool Win32SetupSystem::removeEmptyFolder(const std::string &path) {
  const auto w = wide(path);
  return w && RemoveDirectoryW(w->c_str());
}

std::optional<std::string> Win32SetupSystem::shortcutTarget(const std::string &path) {
  const auto w = wide(path);
  if (!w)
    return std::nullopt;
  const bool initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  std::optional<std::string> target;
  IShellLinkW *link = nullptr;
  IPersistFile *persist = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void **>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&persist))) &&
      SUCCEEDED(persist->Load(w->c_str(), STGM_READ))) {
    wchar_t program[MAX_PATH] = {};
    if (SUCCEEDED(link->GetPath(program, MAX_PATH, nullptr, SLGP_RAWPATH)))
      target = narrow(program);
  }
  if (persist)
    persist->Release();
  if (link)
    link->Release();
  if (initialized)
    CoUninitialize();
  return target;
}

std::vector<TrayWindow> Win32SetupSystem::windowsOfClass(const std::string &windowClass) {
  struct Search {
    std::wstring windowClass;
    std::vector<TrayWindow> found;
  } search{wide(windowClass).value_or(L""), {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto &search = *reinterpret_cast<Search *>(data);
        wchar_t name[256] = {};
        if (GetClassNameW(window, name, 256) && search.windowClass == name) {
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          search.found.push_back({reinterpret_cast<std::uintptr_t>(window), process});
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::optional<std::string> Win32SetupSystem::processProgram(std::uint32_t process) {
  HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
  if (!handle)
    return std::nullopt;
  std::wstring path(32768, L'\0');
  DWORD length = static_cast<DWORD>(path.size());
  const bool ok = QueryFullProcessImageNameW(handle, 0, path.data(), &length);
  CloseHandle(handle);
  if (!ok)
    return std::nullopt;
  path.resize(length);
  return narrow(path);
}

void Win32SetupSystem::sendMessage(const TrayWindow &window, const std::string &message) {
  const UINT id = RegisterWindowMessageW(wide(message).value_or(L"").c_str());
  DWORD_PTR answer = 0;
  if (id != 0)
    SendMessageTimeoutW(reinterpret_cast<HWND>(window.handle), id, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer);
}

bool Win32SetupSystem::hasEnded(std::uint32_t process) {
  HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
  if (!handle)
    return GetLastError() == ERROR_INVALID_PARAMETER; // no such process
  const bool ended = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
  CloseHandle(handle);
  return ended;
}

void Win32SetupSystem::sleep(int milliseconds) {
  Sleep(static_cast<DWORD>(milliseconds));
}

std::vector<ProcessEntry> Win32SetupSystem::processes() {
  std::vector<ProcessEntry> list;
  const auto me = userOf(GetCurrentProcess());
  const DWORD self = GetCurrentProcessId();
  auto ofThisUser = [&](PSID sid) -> std::optional<bool> {
    if (!sid || !me || !IsValidSid(sid))
      return std::nullopt;
    return EqualSid(sid, sidOf(me)) != FALSE;
  };
  // Each process's session and user without opening it: a process this user may not open (a
  // service's, another user's) is still placed.
  HMODULE wts = LoadLibraryW(L"wtsapi32.dll");
  auto enumerate =
      wts ? reinterpret_cast<EnumerateEx>(GetProcAddress(wts, "WTSEnumerateProcessesExW")) : nullptr;
  auto release = wts ? reinterpret_cast<FreeEx>(GetProcAddress(wts, "WTSFreeMemoryExW")) : nullptr;
  DWORD level = processInfoLevelEx, count = 0;
  LPWSTR data = nullptr;
  if (enumerate && release && enumerate(WTS_CURRENT_SERVER_HANDLE, &level, anySession, &data, &count)) {
    const auto *info = reinterpret_cast<const ProcessInfoEx *>(data);
    for (DWORD i = 0; i < count; ++i)
      if (info[i].ProcessId != self && info[i].ProcessId != 0)
        list.push_back({info[i].ProcessId, narrow(info[i].pProcessName ? info[i].pProcessName : L""),
                        info[i].SessionId, ofThisUser(info[i].pUserSid)});
    release(processInfoLevelEx, data, count);
  } else {
    WTS_PROCESS_INFOW *info = nullptr;
    if (WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count)) {
      for (DWORD i = 0; i < count; ++i)
        if (info[i].ProcessId != self && info[i].ProcessId != 0)
          list.push_back({info[i].ProcessId, narrow(info[i].pProcessName ? info[i].pProcessName : L""),
                          info[i].SessionId, ofThisUser(info[i].pUserSid)});
      WTSFreeMemory(info);
    }
  }
  if (wts)
    FreeLibrary(wts);
  return list;
}

std::uint32_t Win32SetupSystem::thisSession() {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return session;
}

std::optional<bool> Win32SetupSystem::runsAsThisUser(std::uint32_t process) {
  HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
  if (!handle)
    return std::nullopt;
  const auto user = userOf(handle);
  CloseHandle(handle);
  const auto me = userOf(GetCurrentProcess());
  if (!user || !me)
    return std::nullopt;
  return EqualSid(sidOf(user), sidOf(me)) != FALSE;
}

bool Win32SetupSystem::endProcess(std::uint32_t process, int waitMs) {
  HANDLE handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process);
  if (!handle)
    return GetLastError() == ERROR_INVALID_PARAMETER; // gone already
  const bool ended = (TerminateProcess(handle, 1) || WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) &&
                     WaitForSingleObject(handle, static_cast<DWORD>(waitMs)) == WAIT_OBJECT_0;
  CloseHandle(handle);
  return ended;
}

} // namespace veltro::setup
