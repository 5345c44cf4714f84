// UTF-8 <-> UTF-16 at the Win32 edge.
#pragma once

#include "common/utf8.h"

#include <optional>
#include <string>

namespace veltro {

// Empty when the text holds a NUL (no zero-terminated form exists).
inline std::optional<std::wstring> wide(std::string_view s) {
  auto u = common::toUtf16(s);
  if (!u)
    return std::nullopt;
  return std::wstring(u->begin(), u->end());
}
inline std::string narrow(std::wstring_view w) {
  return common::toUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(w.data()), w.size()));
}

} // namespace veltro
