// The system's own text for an error code, as the launcher shows it.
#pragma once

#include "wide.h"

#include <windows.h>

#include <string>

namespace veltro {

inline std::string errorText(DWORD code) {
  wchar_t *text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out = n ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
  if (text)
    LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return out;
}

} // namespace veltro
