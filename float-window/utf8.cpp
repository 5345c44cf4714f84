/*
 * Decodes UTF-8 strictly, stopping with false at the first malformed sequence.
 */
#include "utf8.h"

namespace korvi {

bool decodeUtf8(std::string_view text, std::vector<char32_t> &out) {
  size_t at = 0;
  while (at < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    char32_t codePoint;
    size_t length;
    if (lead < 0x80) {
      codePoint = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      codePoint = lead & 0x1F;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      codePoint = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      codePoint = lead & 0x07;
      length = 4;
    } else {
      return false;
    }
    if (at + length > text.size())
      return false;
    for (size_t next = 1; next < length; ++next) {
      const unsigned char continuation = static_cast<unsigned char>(text[at + next]);
      if ((continuation & 0xC0) != 0x80)
        return false;
      codePoint = (codePoint << 6) | (continuation & 0x3F);
    }
    // Three- and four-byte overlongs, values past U+10FFFF and surrogates are caught after
    // assembly; e.g. E0 80 80 yields 0 and fails.
    if ((length == 3 && codePoint < 0x800) ||
        (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF))
      return false;
    // On false, out keeps the code points appended before the bad sequence.
    out.push_back(codePoint);
    at += length;
  }
  return true;
}

} // namespace korvi
