#include "common/process.h"

#include "common/utf8.h"

#include <windows.h>

namespace common {

namespace {

std::string narrow(const std::wstring &text, DWORD length) {
  return toUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(text.data()), length));
}

} // namespace

std::optional<std::string> programOf(std::int64_t pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFLL)
    return std::nullopt;
  HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process)
    return std::nullopt;
  std::optional<std::string> path;
  // An id stays valid while anyone holds a handle of the process: only a running one counts.
  if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
      DWORD length = static_cast<DWORD>(buffer.size());
      if (QueryFullProcessImageNameW(process, 0, buffer.data(), &length)) {
        path = narrow(buffer, length);
        break;
      }
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768)
        break;
      buffer.resize(buffer.size() * 2);
    }
  }
  CloseHandle(process);
  return path;
}

std::optional<std::string> ownProgram() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return std::nullopt;
    if (length < buffer.size())
      return narrow(buffer, length);
    if (buffer.size() >= 32768)
      return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

} // namespace common
