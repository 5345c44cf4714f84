#include "address.h"

#include "common/utf8.h"

#include <cstdint>
#include <vector>

namespace korvi {

namespace {

bool isAlpha(unsigned char character) {
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}
bool isDigit(unsigned char character) {
  return character >= '0' && character <= '9';
}
bool isHex(unsigned char character) {
  return isDigit(character) || (character >= 'a' && character <= 'f') ||
         (character >= 'A' && character <= 'F');
}

bool isUnreservedOrSubDelim(unsigned char character) {
  if (isAlpha(character) || isDigit(character))
    return true;
  switch (character) {
  case '-':
  case '.':
  case '_':
  case '~':
  case '!':
  case '$':
  case '&':
  case '\'':
  case '(':
  case ')':
  case '*':
  case '+':
  case ',':
  case ';':
  case '=':
    return true;
  default:
    return false;
  }
}

enum class Part { User, Path, Query };

// Copies `text`, percent-encoding every byte that part of an address may not hold as it is. A '%'
// that starts a valid escape stays; any other '%' is itself encoded.
std::string encodePart(std::string_view text, Part part) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const unsigned char character = static_cast<unsigned char>(text[at]);
    bool keep = isUnreservedOrSubDelim(character) || character == ':';
    if (part != Part::User)
      keep = keep || character == '@' || character == '/';
    if (part == Part::Query)
      keep = keep || character == '?';
    if (character == '%' && at + 2 < text.size() && isHex(text[at + 1]) && isHex(text[at + 2]))
      keep = true;
    if (keep) {
      out += static_cast<char>(character);
    } else {
      out += '%';
      out += hex[character >> 4];
      out += hex[character & 0xF];
    }
  }
  return out;
}

// Characters a host name may hold as they are: letters, digits, the unreserved and sub-delimiter
// marks, and valid escapes.
bool isAsciiHost(std::string_view host) {
  for (size_t at = 0; at < host.size(); ++at) {
    const unsigned char character = static_cast<unsigned char>(host[at]);
    if (character == '%') {
      if (at + 2 >= host.size() || !isHex(host[at + 1]) || !isHex(host[at + 2]))
        return false;
      continue;
    }
    if (!isUnreservedOrSubDelim(character))
      return false;
  }
  return true;
}

bool hasNonAscii(std::string_view text) {
  for (char character : text)
    if (static_cast<unsigned char>(character) >= 0x80)
      return true;
  return false;
}

// The browsers' mapping before IDNA, for the scripts that have letter case, and full-width forms.
char32_t mapForHost(char32_t character) {
  if (character >= 0xFF01 && character <= 0xFF5E)
    character -= 0xFEE0; // full-width ASCII
  if (character == 0x3002 || character == 0xFF0E || character == 0xFF61)
    return '.';
  if (character >= 'A' && character <= 'Z')
    return character + 0x20;
  if (character >= 0xC0 && character <= 0xDE && character != 0xD7)
    return character + 0x20;
  if ((character >= 0x100 && character <= 0x137) || (character >= 0x14A && character <= 0x177))
    return character % 2 == 0 ? character + 1 : character;
  if ((character >= 0x139 && character <= 0x148) || (character >= 0x179 && character <= 0x17E))
    return character % 2 == 1 ? character + 1 : character;
  if (character == 0x178)
    return 0xFF;
  if (character >= 0x391 && character <= 0x3A9 && character != 0x3A2)
    return character + 0x20;
  if (character >= 0x410 && character <= 0x42F)
    return character + 0x20;
  if (character >= 0x400 && character <= 0x40F)
    return character + 0x50;
  return character;
}

// RFC 3492 with its standard parameters.
constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72,
                        kInitialN = 128;

std::uint32_t adaptBias(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t weight = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    weight += kBase;
  }
  return weight + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

char punycodeDigit(std::uint32_t digit) {
  return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

std::optional<std::string> punycode(const std::vector<char32_t> &label) {
  std::string out;
  for (char32_t character : label)
    if (character < 0x80)
      out += static_cast<char>(character);
  const std::uint32_t basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  if (basic > 0)
    out += '-';
  std::uint32_t next = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < label.size()) {
    std::uint32_t smallest = UINT32_MAX;
    for (char32_t character : label)
      if (character >= next && character < smallest)
        smallest = character;
    if ((smallest - next) > (UINT32_MAX - delta) / (handled + 1))
      return std::nullopt; // a label far too long to be a host name
    delta += (smallest - next) * (handled + 1);
    next = smallest;
    for (char32_t character : label) {
      if (character < next && ++delta == 0)
        return std::nullopt;
      if (character != next)
        continue;
      std::uint32_t rest = delta;
      for (std::uint32_t weight = kBase;; weight += kBase) {
        const std::uint32_t threshold = weight <= bias           ? kTmin
                                        : weight >= bias + kTmax ? kTmax
                                                                 : weight - bias;
        if (rest < threshold)
          break;
        out += punycodeDigit(threshold + (rest - threshold) % (kBase - threshold));
        rest = (rest - threshold) / (kBase - threshold);
      }
      out += punycodeDigit(rest);
      bias = adaptBias(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++next;
  }
  return out;
}

// Schemes whose addresses always name a server.
bool needsHost(std::string_view scheme) {
  std::string lower;
  for (char character : scheme)
    lower += static_cast<char>(character >= 'A' && character <= 'Z' ? character + 0x20 : character);
  return lower == "http" || lower == "https" || lower == "ws" || lower == "wss" || lower == "ftp";
}

std::string joinUrl(const Url &url) {
  std::string out = url.scheme + ":";
  if (url.authority)
    out += "//" + *url.authority;
  out += url.path;
  if (url.query)
    out += "?" + *url.query;
  if (url.fragment)
    out += "#" + *url.fragment;
  return out;
}

// host[:port] of an authority, the host encoded; nullopt when it cannot be one.
std::optional<std::string> encodeHostPort(std::string_view hostPort, bool hostRequired) {
  std::string_view host = hostPort, port;
  bool hasPort = false;
  if (!hostPort.empty() && hostPort[0] == '[') {
    // An IP literal sits in brackets and may hold colons.
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    host = hostPort.substr(0, close + 1);
    if (close + 1 < hostPort.size()) {
      if (hostPort[close + 1] != ':')
        return std::nullopt;
      hasPort = true;
      port = hostPort.substr(close + 2);
    }
    for (char character : host.substr(1, host.size() - 2))
      if (!isHex(static_cast<unsigned char>(character)) && character != ':' && character != '.' &&
          !isUnreservedOrSubDelim(character))
        return std::nullopt;
  } else {
    const size_t colon = hostPort.find(':');
    if (colon != std::string_view::npos) {
      if (hostPort.find(':', colon + 1) != std::string_view::npos)
        return std::nullopt;
      host = hostPort.substr(0, colon);
      hasPort = true;
      port = hostPort.substr(colon + 1);
    }
  }
  for (char character : port)
    if (!isDigit(static_cast<unsigned char>(character)))
      return std::nullopt;
  std::string encoded;
  if (host.empty() || host[0] == '[') {
    encoded = std::string(host);
  } else if (hasNonAscii(host)) {
    const auto ascii = hostToAscii(host);
    if (!ascii)
      return std::nullopt;
    encoded = *ascii;
  } else {
    if (!isAsciiHost(host))
      return std::nullopt;
    encoded = std::string(host);
  }
  if (hostRequired && encoded.empty())
    return std::nullopt;
  if (hasPort)
    encoded += ":" + std::string(port);
  return encoded;
}

} // namespace

std::optional<std::string> hostToAscii(std::string_view host) {
  std::vector<char32_t> codePoints;
  if (!common::decodeUtf8(host, codePoints))
    return std::nullopt;
  std::string out;
  std::vector<char32_t> label;
  const auto finishLabel = [&]() -> bool {
    bool ascii = true;
    for (char32_t character : label) {
      if (character < 0x80 && !isUnreservedOrSubDelim(static_cast<unsigned char>(character)))
        return false;
      ascii = ascii && character < 0x80;
    }
    if (ascii) {
      for (char32_t character : label)
        common::appendUtf8(out, character);
    } else {
      const auto encoded = punycode(label);
      if (!encoded)
        return false;
      out += "xn--" + *encoded;
    }
    label.clear();
    return true;
  };
  for (char32_t character : codePoints) {
    const char32_t mapped = mapForHost(character);
    if (mapped == '.') {
      if (!finishLabel())
        return std::nullopt;
      out += '.';
    } else {
      label.push_back(mapped);
    }
  }
  if (!finishLabel())
    return std::nullopt;
  return out;
}

std::optional<Url> parseUrl(std::string_view text) {
  // Blanks and controls around the address go, as do tabs and line breaks inside it.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
    text.remove_suffix(1);
  std::string input;
  for (char character : text)
    if (character != '\t' && character != '\n' && character != '\r')
      input += character;
  std::string_view rest = input;

  if (rest.empty() || !isAlpha(static_cast<unsigned char>(rest[0])))
    return std::nullopt;
  size_t colon = 0;
  while (colon < rest.size() && rest[colon] != ':') {
    const unsigned char character = static_cast<unsigned char>(rest[colon]);
    if (!(isAlpha(character) || isDigit(character) || character == '+' || character == '-' ||
          character == '.'))
      return std::nullopt;
    ++colon;
  }
  if (colon == rest.size())
    return std::nullopt;
  Url url;
  url.scheme = std::string(rest.substr(0, colon));
  rest = rest.substr(colon + 1);

  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = encodePart(rest.substr(hash + 1), Part::Query);
    rest = rest.substr(0, hash);
  }
  const size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = encodePart(rest.substr(question + 1), Part::Query);
    rest = rest.substr(0, question);
  }
  const bool serverScheme = needsHost(url.scheme);
  if (rest.rfind("//", 0) == 0) {
    rest = rest.substr(2);
    const size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The user part ends at the last '@'; an '@' inside it is encoded.
    const size_t at = authority.rfind('@');
    std::string encoded;
    std::string_view hostPort = authority;
    if (at != std::string_view::npos) {
      encoded = encodePart(authority.substr(0, at), Part::User) + "@";
      hostPort = authority.substr(at + 1);
    }
    const auto host = encodeHostPort(hostPort, serverScheme);
    if (!host)
      return std::nullopt;
    url.authority = encoded + *host;
  } else if (serverScheme) {
    return std::nullopt; // such an address names no server
  }
  url.path = encodePart(rest, Part::Path);
  url.text = joinUrl(url);
  return url;
}

Url healthUrlOf(const Url &page) {
  Url health = page;
  health.path = kHealthPath;
  health.query.reset();
  health.text = joinUrl(health);
  return health;
}

namespace {

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char &character : out)
    if (character >= 'A' && character <= 'Z')
      character = static_cast<char>(character + 0x20);
  return out;
}

int defaultPort(const std::string &scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return 0;
}

} // namespace

Origin makeOrigin(std::string_view scheme, std::string_view host, int port) {
  Origin origin;
  origin.scheme = lowerAscii(scheme);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  origin.host = lowerAscii(host);
  origin.port = port > 0 ? port : defaultPort(origin.scheme);
  return origin;
}

std::optional<Origin> originOf(const Url &url) {
  if (!url.authority)
    return std::nullopt;
  std::string_view hostPort = *url.authority;
  if (const size_t at = hostPort.rfind('@'); at != std::string_view::npos)
    hostPort = hostPort.substr(at + 1);
  // parseUrl has checked the shape: a bracketed literal, or a host without colons, then ":digits".
  const size_t close = hostPort.rfind(']');
  const size_t colon = hostPort.find(':', close == std::string_view::npos ? 0 : close);
  const std::string_view host = hostPort.substr(0, colon);
  int port = 0;
  if (colon != std::string_view::npos) {
    for (char digit : hostPort.substr(colon + 1)) {
      port = port * 10 + (digit - '0');
      if (port > 65535)
        return std::nullopt;
    }
  }
  return makeOrigin(url.scheme, host, port);
}

} // namespace korvi
