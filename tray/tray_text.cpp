#include "tray_text.h"

#include "common/utf8.h"

namespace veltro {

std::string menuLabel(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (const char c : title) {
    out += c;
    if (c == '&')
      out += '&';
  }
  return out;
}

std::string dbusmenuLabel(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (const char c : title) {
    out += c;
    if (c == '_')
      out += '_';
  }
  return out;
}

namespace {
// The longest prefix of `text` (UTF-8) that takes at most `units` UTF-16 units, cut between code points.
std::string_view fitUtf16(std::string_view text, std::size_t units) {
  std::size_t i = 0, used = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const std::size_t width = common::nextCodePoint(text, next) >= 0x10000 ? 2 : 1;
    if (used + width > units)
      break;
    used += width;
    i = next;
  }
  return text.substr(0, i);
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();)
    units += common::nextCodePoint(text, i) >= 0x10000 ? 2 : 1;
  return units;
}
} // namespace

std::string trayTooltip(std::string_view name, std::string_view suffix, std::size_t limit) {
  const std::size_t suffixUnits = utf16Length(suffix);
  std::string out(fitUtf16(name, limit > suffixUnits ? limit - suffixUnits : 0));
  out += suffix;
  return std::string(fitUtf16(out, limit)); // only a suffix longer than the limit is cut here
}

} // namespace veltro
