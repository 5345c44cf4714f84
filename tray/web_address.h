// Which page addresses the launcher hands to a browser or to the system's default handler.
#pragma once

#include <string_view>

namespace veltro {

// True for "http://" or "https://" (scheme in any case) followed by a non-empty host. Everything
// else (drive and UNC paths, file:, javascript:, bare commands, "http:/x") is not a web address:
// the default handler would open it as a file or run it.
bool isWebAddress(std::string_view address);

} // namespace veltro
