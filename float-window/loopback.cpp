#include "loopback.h"

#include <arpa/inet.h>

#include <cctype>
#include <string>

namespace korvi {

namespace {

bool isLocalhostName(std::string name) {
  if (!name.empty() && name.back() == '.')
    name.pop_back();
  for (char &c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  constexpr std::string_view suffix = ".localhost";
  return name == "localhost" || (name.size() > suffix.size() &&
                                 name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

} // namespace

bool isLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    const unsigned char *b = v6.s6_addr;
    bool zeros = true;
    for (int i = 0; i < 10; ++i)
      zeros = zeros && b[i] == 0;
    const bool loopback =
        zeros && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1;
    const bool mapped = zeros && b[10] == 0xff && b[11] == 0xff && b[12] == 127;
    return loopback || mapped;
  }
  return isLocalhostName(text);
}

} // namespace korvi
