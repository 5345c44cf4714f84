// An independent, deliberately plain reading of the launcher's JSON rules, used as the oracle of the
// brand and state targets: a recursive RFC 8259 parser (space, tab, CR, LF only), the lenient
// surrogate handling (a lone surrogate escape reads as U+FFFD), and key matching by exact name,
// else by simple case folding of ASCII letters plus U+017F (s) and U+212A (k).
#pragma once

#include "fuzz_common.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

struct RefScalar {
  enum Kind { Null, Bool, Number, String, Container } kind = Null;
  bool integral = false;
  std::int64_t integer = 0;
  std::string text;
  bool certain = true; // false when the raw text held bytes that are no UTF-8 (replacement unknown)
};

struct RefMember {
  std::string key;
  bool keyCertain = true;
  RefScalar value;
};

struct RefDoc {
  bool malformed = false;
  bool tooDeep = false; // the oracle gave up; the target then checks only the other properties
  bool object = false;
  bool topNull = false;
  std::vector<RefMember> members;
};

class RefParser {
public:
  explicit RefParser(std::string_view s) : s_(s) {}

  RefDoc document() {
    RefDoc d;
    ws();
    if (peek() == '{') {
      d.object = true;
      ++p_;
      ws();
      if (peek() == '}') {
        ++p_;
      } else {
        while (true) {
          ws();
          RefMember m;
          RefScalar key;
          if (!string(key))
            return bad(d);
          m.key = key.text;
          m.keyCertain = key.certain;
          ws();
          if (peek() != ':')
            return bad(d);
          ++p_;
          ws();
          if (!value(m.value, 1))
            return bad(d);
          d.members.push_back(std::move(m));
          ws();
          if (peek() == ',') {
            ++p_;
            continue;
          }
          if (peek() == '}') {
            ++p_;
            break;
          }
          return bad(d);
        }
      }
    } else {
      RefScalar top;
      if (atEnd() || !value(top, 0))
        return bad(d);
      d.topNull = top.kind == RefScalar::Null;
    }
    ws();
    if (!atEnd())
      return bad(d);
    d.tooDeep = tooDeep_;
    return d;
  }

private:
  RefDoc &bad(RefDoc &d) {
    d.malformed = true;
    d.members.clear();
    d.tooDeep = tooDeep_;
    return d;
  }
  bool atEnd() const { return p_ >= s_.size(); }
  char peek() const { return atEnd() ? '\0' : s_[p_]; }
  void ws() {
    while (!atEnd() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r' || s_[p_] == '\n'))
      ++p_;
  }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  bool value(RefScalar &v, int depth) {
    if (depth > 3000) {
      tooDeep_ = true;
      return false;
    }
    const char c = peek();
    if (c == '{' || c == '[') {
      v.kind = RefScalar::Container;
      ++p_;
      ws();
      const char close = c == '{' ? '}' : ']';
      if (peek() == close) {
        ++p_;
        return true;
      }
      while (true) {
        ws();
        if (close == '}') {
          RefScalar key;
          if (!string(key))
            return false;
          ws();
          if (peek() != ':')
            return false;
          ++p_;
          ws();
        }
        RefScalar inner;
        if (!value(inner, depth + 1))
          return false;
        ws();
        if (peek() == ',') {
          ++p_;
          continue;
        }
        if (peek() == close) {
          ++p_;
          return true;
        }
        return false;
      }
    }
    if (c == '"') {
      v.kind = RefScalar::String;
      return string(v);
    }
    for (auto [word, kind] :
         {std::pair{"null", RefScalar::Null}, {"true", RefScalar::Bool}, {"false", RefScalar::Bool}}) {
      const std::string_view w = word;
      if (s_.substr(p_, w.size()) == w) {
        p_ += w.size();
        v.kind = kind;
        return true;
      }
    }
    return number(v);
  }

  bool number(RefScalar &v) {
    const size_t start = p_;
    if (peek() == '-')
      ++p_;
    if (peek() == '0')
      ++p_;
    else if (peek() >= '1' && peek() <= '9')
      while (isDigit(peek()))
        ++p_;
    else
      return false;
    bool integral = true;
    if (peek() == '.') {
      ++p_;
      integral = false;
      if (!isDigit(peek()))
        return false;
      while (isDigit(peek()))
        ++p_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++p_;
      integral = false;
      if (peek() == '+' || peek() == '-')
        ++p_;
      if (!isDigit(peek()))
        return false;
      while (isDigit(peek()))
        ++p_;
    }
    v.kind = RefScalar::Number;
    if (!integral)
      return true;
    // Range by comparing digit strings with the limits: no arithmetic that could overflow.
    std::string_view text = s_.substr(start, p_ - start);
    const bool negative = text[0] == '-';
    if (negative)
      text.remove_prefix(1);
    const std::string_view limit = negative ? "9223372036854775808" : "9223372036854775807";
    if (text.size() > limit.size() || (text.size() == limit.size() && text > limit))
      return true;
    unsigned long long magnitude = 0;
    for (char d : text)
      magnitude = magnitude * 10 + static_cast<unsigned>(d - '0');
    v.integral = true;
    v.integer = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }

  bool hex4(char32_t &out) {
    if (p_ + 4 > s_.size())
      return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[p_++];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return false;
      out = out * 16 + d;
    }
    return true;
  }

  bool string(RefScalar &v) {
    if (peek() != '"')
      return false;
    ++p_;
    v.text.clear();
    std::string raw; // a run of raw bytes, checked as UTF-8 when it ends
    auto flush = [&] {
      if (!validUtf8(raw))
        v.certain = false;
      v.text += raw;
      raw.clear();
    };
    while (true) {
      if (atEnd())
        return false;
      const unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        flush();
        return true;
      }
      if (c < 0x20)
        return false;
      if (c != '\\') {
        raw += static_cast<char>(c);
        ++p_;
        continue;
      }
      flush();
      ++p_;
      if (atEnd())
        return false;
      const char e = s_[p_++];
      char32_t cp;
      switch (e) {
      case '"':
        cp = '"';
        break;
      case '\\':
        cp = '\\';
        break;
      case '/':
        cp = '/';
        break;
      case 'b':
        cp = 8;
        break;
      case 'f':
        cp = 12;
        break;
      case 'n':
        cp = 10;
        break;
      case 'r':
        cp = 13;
        break;
      case 't':
        cp = 9;
        break;
      case 'u':
        if (!hex4(cp))
          return false;
        if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(p_, 2) == "\\u") {
          const size_t back = p_;
          p_ += 2;
          char32_t low;
          if (!hex4(low))
            return false;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else {
            p_ = back;
            cp = 0xFFFD;
          }
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        break;
      default:
        return false;
      }
      appendUtf8(v.text, cp);
    }
  }

  std::string_view s_;
  size_t p_ = 0;
  bool tooDeep_ = false;
};

inline char32_t refFold(char32_t c) {
  if (c >= 'A' && c <= 'Z')
    return c + 32;
  if (c == 0x017F)
    return 's';
  if (c == 0x212A)
    return 'k';
  return c;
}

// Whether a decoded key names `field` (ASCII) exactly or under folding.
inline bool refKeyMatches(const RefMember &m, std::string_view field, bool exact) {
  if (!m.keyCertain)
    return false;
  if (exact)
    return m.key == field;
  const auto cps = utf8CodePoints(m.key);
  if (!cps || cps->size() != field.size())
    return false;
  for (size_t i = 0; i < field.size(); ++i)
    if (refFold((*cps)[i]) != refFold(static_cast<unsigned char>(field[i])))
      return false;
  return true;
}

struct RefField {
  std::string_view key;
  bool text; // a text field, else a signed 64-bit integer
  std::string textValue;
  std::int64_t intValue = 0;
  bool assigned = false;
  bool certain = true;
};

// Applies the members to the fields by the rules; false when any member had the wrong type.
inline bool refApply(const RefDoc &d, std::vector<RefField> &fields) {
  if (d.malformed)
    return false;
  if (!d.object)
    return d.topNull;
  bool ok = true;
  for (const RefMember &m : d.members) {
    RefField *f = nullptr;
    for (auto &x : fields)
      if (refKeyMatches(m, x.key, true)) {
        f = &x;
        break;
      }
    if (!f)
      for (auto &x : fields)
        if (refKeyMatches(m, x.key, false)) {
          f = &x;
          break;
        }
    if (!f || m.value.kind == RefScalar::Null)
      continue;
    if (f->text) {
      if (m.value.kind == RefScalar::String) {
        f->textValue = m.value.text;
        f->certain = m.value.certain;
        f->assigned = true;
      } else {
        ok = false;
      }
    } else {
      if (m.value.kind == RefScalar::Number && m.value.integral) {
        f->intValue = m.value.integer;
        f->assigned = true;
      } else {
        ok = false;
      }
    }
  }
  return ok;
}

} // namespace fuzz
