// Small text helpers of the launcher: case-insensitive matching and UTF-8 to UTF-16.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltro {

// Decodes one UTF-8 code point at s[i], advancing i. Invalid or truncated sequences yield U+FFFD
// and consume one byte, so every input decodes to something.
char32_t nextCodePoint(std::string_view s, size_t &i);

// True when `text` equals `ascii` under Unicode simple case folding. `ascii` must be plain ASCII;
// then only ASCII letters, U+017F (folds to s) and U+212A (folds to k) can match case-insensitively.
bool equalFoldAscii(std::string_view text, std::string_view ascii);

// UTF-8 to UTF-16. A text holding a NUL cannot become a zero-terminated string: no value then.
std::optional<std::u16string> toUtf16(std::string_view s);
std::string toUtf8(std::u16string_view s);

} // namespace veltro
