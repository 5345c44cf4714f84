// Winsock for the probe.
#include "../net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

// Needs the Winsock types above.
#include <mstcpip.h>

#include <mutex>

namespace veltro::net {

static void startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

Socket connectLoopback(std::uint16_t port) {
  startup();
  // Not inheritable: a child started meanwhile must not keep the probe's connection open. Before
  // Windows 7 SP1 the flag is unknown; then the handle is marked afterwards. (WSA_FLAG_OVERLAPPED is
  // what socket() uses.)
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET)
      return kNoSocket;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  // Windows retries a refused SYN for about two seconds; on loopback a refusal is final, so say so.
  TCP_INITIAL_RTO_PARAMETERS rto{TCP_INITIAL_RTO_UNSPECIFIED_RTT, TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS};
  DWORD bytes = 0;
  WSAIoctl(s, SIO_TCP_INITIAL_RTO, &rto, sizeof rto, nullptr, 0, &bytes, nullptr, nullptr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == SOCKET_ERROR &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    closesocket(s);
    return kNoSocket;
  }
  return static_cast<Socket>(s);
}

// select, not WSAPoll: older WSAPoll does not report a refused connect.
static Ready waitFor(Socket s, bool write, int ms) {
  fd_set rw, ex;
  FD_ZERO(&rw);
  FD_ZERO(&ex);
  FD_SET(static_cast<SOCKET>(s), &rw);
  FD_SET(static_cast<SOCKET>(s), &ex);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  const int r = ::select(0, write ? nullptr : &rw, write ? &rw : nullptr, &ex, &tv);
  if (r == 0)
    return Ready::Timeout;
  return r < 0 ? Ready::Error : Ready::Yes;
}

Ready waitWritable(Socket s, int ms) {
  return waitFor(s, true, ms);
}
Ready waitReadable(Socket s, int ms) {
  return waitFor(s, false, ms);
}

bool connected(Socket s) {
  int err = 0;
  int len = sizeof err;
  return getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) ==
             0 &&
         err == 0;
}

long sendSome(Socket s, const char *data, std::size_t n) {
  const int k = ::send(static_cast<SOCKET>(s), data, static_cast<int>(n), 0);
  if (k != SOCKET_ERROR)
    return k;
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

long recvSome(Socket s, char *data, std::size_t n) {
  const int k = ::recv(static_cast<SOCKET>(s), data, static_cast<int>(n), 0);
  if (k != SOCKET_ERROR)
    return k;
  return WSAGetLastError() == WSAEWOULDBLOCK ? -2 : -1;
}

void closeSocket(Socket s) {
  closesocket(static_cast<SOCKET>(s));
}

} // namespace veltro::net
