// Non-blocking TCP to the loopback address: the little the probe needs from a socket API.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltro::net {

using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

enum class Ready { Yes, Timeout, Error };

// Starts a non-blocking connect to 127.0.0.1:port; kNoSocket when it failed at once (refused).
Socket connectLoopback(std::uint16_t port);
Ready waitWritable(Socket s, int ms); // then `connected` says whether the connect succeeded
bool connected(Socket s);
Ready waitReadable(Socket s, int ms);
long sendSome(Socket s, const char *data, std::size_t n); // bytes sent, -1 on error, 0 would block
long recvSome(Socket s, char *data, std::size_t n);       // bytes, 0 closed, -1 error, -2 would block
void closeSocket(Socket s);

} // namespace veltro::net
