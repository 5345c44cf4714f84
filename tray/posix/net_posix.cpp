// BSD sockets for the probe, so that it runs and is tested natively too.
#include "../net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veltro::net {

Socket connectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

static Ready waitFor(Socket s, short events, int ms) {
  pollfd p{static_cast<int>(s), events, 0};
  int r;
  do
    r = ::poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  if (r == 0)
    return Ready::Timeout;
  return r < 0 ? Ready::Error : Ready::Yes;
}

Ready waitWritable(Socket s, int ms) {
  return waitFor(s, POLLOUT, ms);
}
Ready waitReadable(Socket s, int ms) {
  return waitFor(s, POLLIN, ms);
}

bool connected(Socket s) {
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

long sendSome(Socket s, const char *data, std::size_t n) {
  const ssize_t k = ::send(static_cast<int>(s), data, n, MSG_NOSIGNAL);
  if (k >= 0)
    return static_cast<long>(k);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

long recvSome(Socket s, char *data, std::size_t n) {
  const ssize_t k = ::recv(static_cast<int>(s), data, n, 0);
  if (k >= 0)
    return static_cast<long>(k);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -2 : -1;
}

void closeSocket(Socket s) {
  ::close(static_cast<int>(s));
}

} // namespace veltro::net
