// UTF-8 text as both programs read it: strict decoding (anything malformed is refused) and
// replacing decoding (anything malformed becomes U+FFFD), over one rule for a single code point.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The code point that starts at text[at] and the bytes it takes; a length of 0 when the bytes there
// are no well-formed UTF-8 (a stray continuation byte, an overlong form, a surrogate, a value beyond
// U+10FFFF, a sequence cut short). `at` must lie inside `text`.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};
CodePoint decodeCodePoint(std::string_view text, std::size_t at);

// Strict: appends the code points of `text` to `out`; false for malformed input.
bool decodeUtf8(std::string_view text, std::vector<char32_t> &out);

// Replacing: the code point at text[at], advancing `at`. A malformed sequence yields U+FFFD and
// takes one byte, so every input decodes to something.
char32_t nextCodePoint(std::string_view text, std::size_t &at);

// Appends `codePoint` (at most U+10FFFF, no surrogate) as UTF-8.
void appendUtf8(std::string &out, char32_t codePoint);

// UTF-8 to UTF-16, replacing. A text holding a NUL has no zero-terminated form: no value then.
std::optional<std::u16string> toUtf16(std::string_view text);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);

} // namespace common
