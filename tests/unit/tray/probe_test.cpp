// The probe's reading of an answer's head: real HTTP only.
#include "probe.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace veltro;

namespace {

TEST(ResponseHead, RealHttpOnly) {
  struct Case {
    std::string bytes;
    HeadState state;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", HeadState::Complete},
      {"HTTP/1.0 404 Not Found\r\n\r\n", HeadState::Complete},
      {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\n\r\n", HeadState::Complete},
      {"HTTP/1.1 500\n\n", HeadState::Complete},
      {"HTTP/1.1 100 Continue\r\n\r\n", HeadState::Interim},
      {"HTTP/1.1 101 Switching\r\n\r\n", HeadState::Complete},
      {"HTTP/1.1 200 OK\r\nX: y\r\n", HeadState::NeedMore},
      {"HTT", HeadState::NeedMore},
      {"", HeadState::NeedMore},
      {"<html>hello</html>", HeadState::Invalid},
      {"SSH-2.0-OpenSSH\r\n", HeadState::Invalid},
      {"HTTP/1.1 2000 OK\r\n\r\n", HeadState::Invalid},
      {"HTTP/1.1 20 OK\r\n\r\n", HeadState::Invalid},
      {"HTTP/11 200 OK\r\n\r\n", HeadState::Invalid},
      {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", HeadState::Invalid},
      {"HTTP/1.1 200 OK\r\n: empty name\r\n\r\n", HeadState::Invalid},
      {"HTTP/1.1 200 OK\r\nX-" + std::string(70000, 'a'), HeadState::Invalid},
  };
  for (const auto &c : cases) {
    size_t length = 0;
    EXPECT_EQ(parseResponseHead(c.bytes, length), c.state) << c.bytes.substr(0, 40);
  }
}

} // namespace
