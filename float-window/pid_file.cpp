#include "pid_file.h"

#include <limits>
#include <vector>

namespace korvi {

namespace {

// Decodes UTF-8 strictly; false for malformed input (overlongs, surrogates, truncation).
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
    if ((length == 3 && codePoint < 0x800) ||
        (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF))
      return false;
    out.push_back(codePoint);
    at += length;
  }
  return true;
}

// White space and line breaks in the Unicode sense (separators Z*, the C0 controls 9-13, NEL).
bool isUnicodeSpace(char32_t code) {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680 ||
         (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F ||
         code == 0x205F || code == 0x3000;
}

} // namespace

std::optional<std::int32_t> parseRecordedPid(std::string_view fileText) {
  std::vector<char32_t> codePoints;
  if (!decodeUtf8(fileText, codePoints))
    return std::nullopt;
  size_t begin = 0, end = codePoints.size();
  while (begin < end && isUnicodeSpace(codePoints[begin]))
    ++begin;
  while (end > begin && isUnicodeSpace(codePoints[end - 1]))
    --end;
  if (begin == end)
    return std::nullopt;
  bool negative = false;
  if (codePoints[begin] == U'+' || codePoints[begin] == U'-') {
    negative = codePoints[begin] == U'-';
    ++begin;
  }
  if (begin == end)
    return std::nullopt;
  std::int64_t value = 0;
  for (size_t at = begin; at < end; ++at) {
    if (codePoints[at] < U'0' || codePoints[at] > U'9')
      return std::nullopt;
    value = value * 10 + static_cast<std::int64_t>(codePoints[at] - U'0');
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
      return std::nullopt; // stays within int64 however long the digits run
  }
  if (negative)
    value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::string pidFileText(std::int64_t pid) {
  return std::to_string(pid);
}

bool mayNameOtherInstance(std::int32_t recorded, std::int64_t self) {
  return recorded > 0 && recorded != self;
}

} // namespace korvi
