// The health probe's HTTP client: one GET of http://127.0.0.1:PORT/ under one deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace veltro {

enum class HeadState { NeedMore, Complete, Interim, Invalid };

// Looks at the bytes received so far. Complete: a well-formed status line and header block.
// Interim: a complete 1xx (not 101) answer of `length` bytes, to be skipped. Invalid: not HTTP.
HeadState parseResponseHead(std::string_view bytes, size_t &length);

// True when the peer sends a well-formed HTTP answer head, whatever its status, within `limit`.
// No redirect is followed, no proxy is used, the body is never read.
bool probeHttp(std::int64_t port, std::chrono::steady_clock::duration limit);

} // namespace veltro
