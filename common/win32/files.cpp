#include "common/files.h"

#include "common/utf8.h"

#include <windows.h>

#include <algorithm>

namespace common {

std::optional<std::string> readRegularFile(const std::string &path, std::size_t maxBytes) {
  const auto wide = toUtf16(path);
  if (!wide)
    return std::nullopt;
  // Share everything, so that the writer can replace the file while it is read. Opening a pipe or a
  // device does not block; reading one could, so only files on a disk are read.
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(wide->c_str()), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            ((static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) <= maxBytes;
  std::string text;
  char buffer[16384];
  DWORD got = 0;
  // The file may grow while it is read: reading stops one byte past the limit.
  while (ok &&
         (ok = ReadFile(file, buffer,
                        static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, maxBytes + 1 - text.size())),
                        &got, nullptr)) &&
         got > 0) {
    text.append(buffer, got);
    ok = text.size() <= maxBytes;
  }
  CloseHandle(file);
  if (!ok)
    return std::nullopt;
  return text;
}

} // namespace common
