#include "text.h"

#include "common/utf8.h"

namespace veltro {

namespace {
char32_t foldToAscii(char32_t c) {
  if (c >= 'A' && c <= 'Z')
    return c + ('a' - 'A');
  if (c == 0x017F)
    return 's'; // LATIN SMALL LETTER LONG S
  if (c == 0x212A)
    return 'k'; // KELVIN SIGN
  return c;
}
} // namespace

bool equalFoldAscii(std::string_view text, std::string_view ascii) {
  size_t i = 0, j = 0;
  while (i < text.size() && j < ascii.size()) {
    const char32_t a = foldToAscii(common::nextCodePoint(text, i));
    const char32_t b = foldToAscii(static_cast<unsigned char>(ascii[j++]));
    if (a != b)
      return false;
  }
  return i == text.size() && j == ascii.size();
}

} // namespace veltro
