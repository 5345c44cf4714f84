// Shared pieces of the fuzz targets: a property check that aborts (so libFuzzer keeps the input),
// a strict UTF-8 reader and a small JSON writer used to re-encode decoded records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A violated property is a finding like a sanitizer report: print it and abort.
#define PROPERTY(cond, ...)                                                                                  \
  do {                                                                                                       \
    if (!(cond)) {                                                                                           \
      std::fprintf(stderr, "PROPERTY FAILED at %s:%d: %s\n  ", __FILE__, __LINE__, #cond);                   \
      std::fprintf(stderr, __VA_ARGS__);                                                                     \
      std::fprintf(stderr, "\n");                                                                            \
      std::abort();                                                                                          \
    }                                                                                                        \
  } while (0)

namespace fuzz {

// Strict UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF); nullopt when malformed.
inline std::optional<std::vector<char32_t>> utf8CodePoints(std::string_view s) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    char32_t cp, min;
    if (c < 0x80)
      len = 1, cp = c, min = 0;
    else if ((c & 0xE0) == 0xC0)
      len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0)
      len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0)
      len = 4, cp = c & 0x07, min = 0x10000;
    else
      return std::nullopt;
    if (i + len > s.size())
      return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80)
        return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    out.push_back(cp);
    i += len;
  }
  return out;
}

inline bool validUtf8(std::string_view s) {
  return utf8CodePoints(s).has_value();
}

inline void appendUtf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A JSON string literal for valid UTF-8 text. With `escapeAll`, everything outside printable ASCII
// goes out as \u escapes (surrogate pairs above the BMP), which takes the decoder's other path.
inline std::string jsonString(std::string_view text, bool escapeAll) {
  static const char *hex = "0123456789abcdef";
  auto u = [&](std::string &out, unsigned v) {
    out += "\\u";
    for (int k = 3; k >= 0; --k)
      out += hex[(v >> (4 * k)) & 0xF];
  };
  std::string out = "\"";
  const auto cps = utf8CodePoints(text);
  if (!cps)
    std::abort(); // callers only re-encode texts the decoder produced
  for (char32_t c : *cps) {
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (c < 0x20)
      u(out, c);
    else if (c < 0x7F || !escapeAll)
      appendUtf8(out, c);
    else if (c < 0x10000)
      u(out, c);
    else {
      u(out, 0xD800 + ((c - 0x10000) >> 10));
      u(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out + "\"";
}

inline std::string printable(std::string_view s, size_t max = 200) {
  std::string out;
  for (size_t i = 0; i < s.size() && i < max; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\')
      out += static_cast<char>(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (s.size() > max)
    out += "...";
  return out;
}

} // namespace fuzz
