/*
 * Parses a JSON document in one pass and copies chosen top-level members into targets the caller
 * supplies. Parser walks a string_view with a single index, at. decodeJson reads the outer
 * object's keys and values into Member records, checking nested objects and arrays without keeping
 * them. It assigns fields only after the whole document has parsed, so a syntax error leaves every
 * target untouched. A document that is not an object is accepted only when it is the literal null.
 */
#include "json.h"

#include "common/utf8.h"
#include "text.h"

#include <vector>

namespace veltro {
namespace {

struct Scalar {
  enum Kind { Null, Bool, Number, String, Container } kind = Null;
  // integer is meaningful only when integral is true, and text only for String.
  bool integral = false; // Number: no fraction, no exponent, fits in 64 signed bits
  std::int64_t integer = 0;
  std::string text;
};

class Parser {
public:
  explicit Parser(std::string_view document) : text(document) {}

  void ws() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
      ++at;
  }
  bool atEnd() const { return at >= text.size(); }
  char peek() const { return at < text.size() ? text[at] : '\0'; }
  // peek returns '\0' at the end, so the atEnd test keeps eat('\0') from matching past the text.
  bool eat(char c) {
    if (peek() != c || atEnd())
      return false;
    ++at;
    return true;
  }

  bool literal(std::string_view word) {
    // substr clamps at the end, so a truncated word such as `nul` compares shorter and fails.
    if (text.substr(at, word.size()) != word)
      return false;
    at += word.size();
    return true;
  }

  bool hex4(char32_t &out) {
    if (at + 4 > text.size())
      return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[at++];
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= c - '0';
      else if (c >= 'a' && c <= 'f')
        out |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        out |= c - 'A' + 10;
      else
        return false;
    }
    return true;
  }

  // At the opening quote. Invalid UTF-8 and lone surrogates become U+FFFD, as a lenient reader does;
  // syntax errors (control characters, bad escapes, no closing quote) fail.
  bool string(std::string *out) {
    if (!eat('"'))
      return false;
    while (true) {
      if (atEnd())
        return false;
      const unsigned char c = static_cast<unsigned char>(text[at]);
      if (c == '"') {
        ++at;
        return true;
      }
      if (c < 0x20)
        return false;
      if (c == '\\') {
        ++at;
        if (atEnd())
          return false;
        const char e = text[at++];
        char32_t cp = 0;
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
          cp = '\b';
          break;
        case 'f':
          cp = '\f';
          break;
        case 'n':
          cp = '\n';
          break;
        case 'r':
          cp = '\r';
          break;
        case 't':
          cp = '\t';
          break;
        case 'u': {
          if (!hex4(cp))
            return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && text.substr(at, 2) == "\\u") {
            const size_t save = at;
            at += 2;
            char32_t lo = 0;
            if (!hex4(lo))
              return false;
            if (lo >= 0xDC00 && lo <= 0xDFFF)
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            else
              at = save, cp = 0xFFFD; // the second escape is read on its own
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          break;
        }
        default:
          return false;
        }
        if (out)
          common::appendUtf8(*out, cp);
        continue;
      }
      const size_t start = at;
      const char32_t cp = common::nextCodePoint(text, at);
      if (out) {
        // A one-byte U+FFFD means nextCodePoint met an invalid byte, which is replaced. Any other
        // sequence, even an encoded U+FFFD, is copied as it stands.
        if (cp == 0xFFFD && at - start == 1)
          common::appendUtf8(*out, cp);
        else
          out->append(text.substr(start, at - start));
      }
    }
  }

  bool number(Scalar &v) {
    const size_t start = at;
    eat('-');
    // A leading zero ends the integer part, so in `01` the 1 is left for the caller, which then
    // fails on it.
    if (eat('0')) {
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9')
        ++at;
    } else {
      return false;
    }
    bool integral = true;
    if (eat('.')) {
      integral = false;
      if (!(peek() >= '0' && peek() <= '9'))
        return false;
      while (peek() >= '0' && peek() <= '9')
        ++at;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at;
      integral = false;
      if (peek() == '+' || peek() == '-')
        ++at;
      if (!(peek() >= '0' && peek() <= '9'))
        return false;
      while (peek() >= '0' && peek() <= '9')
        ++at;
    }
    v.kind = Scalar::Number;
    // Reset first so that each early return below leaves a Number that is not integral.
    v.integral = false;
    if (!integral)
      return true;
    // Accumulate as a negative number so that the full signed range, INT64_MIN included, fits.
    std::string_view digits = text.substr(start, at - start);
    const bool negative = digits.front() == '-';
    if (negative)
      digits.remove_prefix(1);
    std::int64_t acc = 0;
    for (char d : digits) {
      const int dv = d - '0';
      // Stops before acc * 10 - dv would fall below INT64_MIN. For 123, acc goes -1, -12, -123,
      // and the result is 123.
      if (acc < (INT64_MIN + dv) / 10)
        return true; // out of range: a number, but no integer
      acc = acc * 10 - dv;
    }
    // 9223372036854775808 reaches INT64_MIN exactly but has no positive counterpart, so it stays a
    // non-integral number.
    if (!negative && acc == INT64_MIN)
      return true;
    v.integral = true;
    v.integer = negative ? acc : -acc;
    return true;
  }

  bool scalar(Scalar &v) {
    switch (peek()) {
    case '"':
      v.kind = Scalar::String;
      return string(&v.text);
    case 'n':
      v.kind = Scalar::Null;
      return literal("null");
    case 't':
      v.kind = Scalar::Bool;
      return literal("true");
    case 'f':
      v.kind = Scalar::Bool;
      return literal("false");
    default:
      return number(v);
    }
  }

  // Validates one value of any depth without recursion, so deep nesting cannot exhaust the stack.
  bool value(Scalar &v) {
    if (peek() != '{' && peek() != '[')
      return scalar(v);
    v.kind = Scalar::Container;
    // closers holds the closing bracket expected for each open container, innermost last.
    // expectValue says whether a value or a separator comes next.
    std::vector<char> closers;
    bool expectValue = true;
    while (true) {
      ws();
      if (expectValue) {
        const char c = peek();
        if (c == '{' || c == '[') {
          ++at;
          ws();
          const char close = c == '{' ? '}' : ']';
          // An empty container is complete at once and is then treated like a finished scalar.
          if (eat(close)) {
            expectValue = false;
          } else {
            closers.push_back(close);
            if (close == '}' && !memberKey())
              return false;
            continue;
          }
        } else {
          Scalar ignored;
          if (!scalar(ignored))
            return false;
          expectValue = false;
        }
        // closers is empty here only when the outermost container itself was empty, as in `[]`.
        if (closers.empty())
          return true;
        continue;
      }
      if (closers.empty())
        return true;
      // In an object each comma must be followed by the next key and colon, so `{"a":1,}` fails
      // there. `[1,]` fails when scalar meets the `]`.
      if (eat(',')) {
        ws();
        if (closers.back() == '}' && !memberKey())
          return false;
        expectValue = true;
      } else if (eat(closers.back())) {
        closers.pop_back();
        if (closers.empty())
          return true;
      } else {
        return false;
      }
    }
  }

  // A member's key and colon inside a skipped object.
  bool memberKey() {
    if (!string(nullptr))
      return false;
    ws();
    return eat(':');
  }

  std::string_view text;
  size_t at = 0;
};

struct Member {
  std::string key;
  Scalar value;
};

} // namespace

bool decodeJson(std::string_view document, std::span<const JsonField> fields) {
  Parser parser(document);
  std::vector<Member> members;
  parser.ws();
  if (parser.peek() == '{') {
    ++parser.at;
    parser.ws();
    if (!parser.eat('}')) {
      while (true) {
        Member member;
        parser.ws();
        if (!parser.string(&member.key))
          return false;
        parser.ws();
        if (!parser.eat(':'))
          return false;
        parser.ws();
        // Values of any kind parse here, but for a nested object or array only its kind,
        // Container, is kept.
        if (!parser.value(member.value))
          return false;
        members.push_back(std::move(member));
        parser.ws();
        if (parser.eat(','))
          continue;
        if (parser.eat('}'))
          break;
        return false;
      }
    }
    parser.ws();
    if (!parser.atEnd())
      return false;
  } else {
    Scalar top;
    if (parser.atEnd() || !parser.value(top))
      return false;
    parser.ws();
    if (!parser.atEnd())
      return false;
    // A bare null is therefore an empty answer, while `[]`, `5` or an empty document fail.
    return top.kind == Scalar::Null;
  }

  bool ok = true;
  for (const Member &member : members) {
    const JsonField *field = nullptr;
    for (const JsonField &candidate : fields)
      if (candidate.key == member.key) {
        field = &candidate;
        break;
      }
    if (!field)
      for (const JsonField &candidate : fields)
        if (equalFoldAscii(member.key, candidate.key)) {
          field = &candidate;
          break;
        }
    // Unknown keys and null values leave their targets as they were. A repeated key is assigned
    // again, so its last value stays.
    if (!field || member.value.kind == Scalar::Null)
      continue;
    // A value of the wrong kind, such as 1.5 or a string for an integer field, clears ok, but the
    // remaining members are still assigned.
    if (auto text = std::get_if<std::string *>(&field->target)) {
      if (member.value.kind == Scalar::String)
        **text = member.value.text;
      else
        ok = false;
    } else if (auto integer = std::get_if<std::int64_t *>(&field->target)) {
      if (member.value.kind == Scalar::Number && member.value.integral)
        **integer = member.value.integer;
      else
        ok = false;
    }
  }
  return ok;
}

} // namespace veltro
