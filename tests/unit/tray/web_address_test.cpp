// Which page addresses are handed to a browser.
#include "web_address.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace veltro;

namespace {

TEST(WebAddress, OnlyHttpAndHttpsWithAHost) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8080/", true},
      {"https://example.com", true},
      {"HTTP://EXAMPLE.COM/", true},
      {"hTtPs://x/y?z#w", true},
      {"http://user:pass@host/", true},
      {"http://[::1]:8080/", true},
      {"http://localhost:1/a b?q=\"x y\"", true}, // the rest is the browser's business
      {"http://x", true},
      {"http://host\\share", true}, // '\\' ends the host, as browsers read it
      {"C:\\Windows\\notepad.exe", false},
      {"c:/windows/notepad.exe", false},
      {"\\\\host\\share\\x.exe", false},
      {"//host/x", false},
      {"file:///C:/x", false},
      {"file://host/share", false},
      {"javascript:alert(1)", false},
      {"notepad", false},
      {"cmd /c calc", false},
      {"http:/x", false},
      {"http:\\\\x", false},
      {"http:x", false},
      {"https://", false},
      {"http://", false},
      {"http:///path", false},
      {"http://?q", false},
      {"http://#f", false},
      {"http://user@/", false},
      {"http://:8080/", false},
      {"http://[]/", false},
      {"http://[::1/", false},
      {"http:// /", false},
      {"http://a\tb/", false},
      {" http://x/", false},
      {"httpx://x/", false},
      {"ftp://x/", false},
      {"ms-settings:", false},
      {"", false},
  };
  for (const auto &[address, expect] : cases)
    EXPECT_EQ(isWebAddress(address), expect) << address;
}

} // namespace
