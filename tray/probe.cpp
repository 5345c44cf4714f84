#include "probe.h"

#include "net.h"

#include <string>

namespace veltro {

namespace {
constexpr size_t kMaxHead = 64 * 1024;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// "HTTP/d.d ddd[ reason]"
bool validStatusLine(std::string_view line, int &status) {
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !isDigit(line[5]) || line[6] != '.' ||
      !isDigit(line[7]) || line[8] != ' ')
    return false;
  const std::string_view code = line.substr(9, 3);
  if (!isDigit(code[0]) || !isDigit(code[1]) || !isDigit(code[2]))
    return false;
  if (line.size() > 12 && line[12] != ' ')
    return false;
  status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  return true;
}

bool validHeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos)
    return false;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = line[i];
    if (c <= ' ' || c >= 0x7F)
      return false;
  }
  return true;
}
} // namespace

HeadState parseResponseHead(std::string_view bytes, size_t &length) {
  constexpr std::string_view kPrefix = "HTTP/";
  const size_t n = std::min(bytes.size(), kPrefix.size());
  if (bytes.substr(0, n) != kPrefix.substr(0, n))
    return HeadState::Invalid;

  size_t pos = 0;
  int status = 0;
  bool first = true;
  while (true) {
    const size_t eol = bytes.find('\n', pos);
    if (eol == std::string_view::npos)
      return bytes.size() > kMaxHead ? HeadState::Invalid : HeadState::NeedMore;
    std::string_view line = bytes.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    pos = eol + 1;
    if (pos > kMaxHead)
      return HeadState::Invalid;
    if (first) {
      if (!validStatusLine(line, status))
        return HeadState::Invalid;
      first = false;
      continue;
    }
    if (line.empty()) {
      length = pos;
      return status >= 100 && status < 200 && status != 101 ? HeadState::Interim : HeadState::Complete;
    }
    if (!validHeaderLine(line))
      return HeadState::Invalid;
  }
}

bool probeHttp(std::int64_t port, std::chrono::steady_clock::duration limit) {
  using namespace std::chrono;
  if (port < 1 || port > 65535)
    return false;
  const auto deadline = steady_clock::now() + limit;
  auto msLeft = [&] {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left) + 1;
  };

  const net::Socket s = net::connectLoopback(static_cast<std::uint16_t>(port));
  if (s == net::kNoSocket)
    return false;
  bool ok = false;
  if (net::waitWritable(s, msLeft()) == net::Ready::Yes && net::connected(s)) {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUser-Agent: Veltro\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    size_t sent = 0;
    bool failed = false;
    while (sent < request.size() && !failed) {
      const long k = net::sendSome(s, request.data() + sent, request.size() - sent);
      if (k > 0)
        sent += static_cast<size_t>(k);
      else if (k < 0 || msLeft() == 0 || net::waitWritable(s, msLeft()) != net::Ready::Yes)
        failed = true;
    }
    std::string head;
    char buf[4096];
    while (!failed) {
      const long k = net::recvSome(s, buf, sizeof buf);
      if (k == -2) {
        if (msLeft() == 0 || net::waitReadable(s, msLeft()) != net::Ready::Yes)
          break;
        continue;
      }
      if (k <= 0)
        break; // closed or reset before a whole head arrived
      head.append(buf, static_cast<size_t>(k));
      size_t length = 0;
      HeadState state;
      while ((state = parseResponseHead(head, length)) == HeadState::Interim)
        head.erase(0, length);
      if (state == HeadState::Complete)
        ok = true;
      if (state != HeadState::NeedMore)
        break;
    }
  }
  net::closeSocket(s);
  return ok;
}

} // namespace veltro
