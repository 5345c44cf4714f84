// Which hosts never go through a proxy.
#include "loopback.h"

#include <gtest/gtest.h>

using namespace korvi;

TEST(Loopback, Table) {
  struct Case {
    const char *host;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"127.255.255.255", true},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"10.0.0.1", false},
      {"0.0.0.0", false},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::2", false},
      {"::", false},
      {"[::ffff:127.0.0.1]", true},
      {"::ffff:10.0.0.1", false},
      {"fe80::1", false},
      {"localhost", true},
      {"LocalHost", true},
      {"localhost.", true},
      {"app.localhost", true},
      {"a.b.LOCALHOST.", true},
      {".localhost", false},
      {"localhost.example.com", false},
      {"notlocalhost", false},
      {"mylocalhost", false},
      {"127.0.0.1.example.com", false},
      {"", false},
      {"[]", false},
      {"[127.0.0.1", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}
