#include "web_address.h"

namespace veltro {

namespace {
char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool startsWithFolded(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size())
    return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i)
    if (lowerAscii(text[i]) != lowerPrefix[i])
      return false;
  return true;
}

// Blanks and control characters never belong to a host name.
bool plainHost(std::string_view host) {
  for (const char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F)
      return false;
  }
  return !host.empty();
}
} // namespace

bool isWebAddress(std::string_view address) {
  std::string_view rest;
  if (startsWithFolded(address, "http://"))
    rest = address.substr(7);
  else if (startsWithFolded(address, "https://"))
    rest = address.substr(8);
  else
    return false;
  // The authority ends where the path, query or fragment begins; browsers read '\' as '/' here.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1); // user information is no host
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    return close != std::string_view::npos && plainHost(authority.substr(1, close - 1));
  }
  return plainHost(authority.substr(0, authority.find(':')));
}

} // namespace veltro
