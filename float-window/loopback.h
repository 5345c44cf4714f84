#pragma once
// Which hosts are this machine itself, as browsers tell them: never reached through a proxy.
#include <string_view>

namespace korvi {

// "localhost" and names under it (any case, a trailing dot allowed), IPv4 127.0.0.0/8, IPv6 ::1 and
// IPv4-mapped 127.0.0.0/8 (an address as a URI's host carries it, brackets or not). Anything else,
// also a host that only a name service would map to a loopback address, is not.
bool isLoopbackHost(std::string_view host);

} // namespace korvi
