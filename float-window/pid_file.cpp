#include "pid_file.h"

#include "common/utf8.h"

#include <limits>
#include <vector>

namespace korvi {

namespace {

// White space and line breaks in the Unicode sense (separators Z*, the C0 controls 9-13, NEL).
bool isUnicodeSpace(char32_t code) {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680 ||
         (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F ||
         code == 0x205F || code == 0x3000;
}

} // namespace

std::optional<std::int32_t> parseRecordedPid(std::string_view fileText) {
  std::vector<char32_t> codePoints;
  if (!common::decodeUtf8(fileText, codePoints))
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
