// The token of one launcher start (VELTRO_START): written and read back, anything else refused.
#include "start_token.h"

#include <gtest/gtest.h>

using namespace veltro;

namespace {

TEST(StartToken, WrittenAndReadBack) {
  for (const StartToken &token : {StartToken{1000, 4242, 123456}, StartToken{0, 1, 0},
                                  StartToken{4294967295, 2147483647, 18446744073709551615ULL}}) {
    EXPECT_EQ(parseStartToken(formatStartToken(token)), token) << formatStartToken(token);
  }
  EXPECT_EQ(formatStartToken({1000, 4242, 99}), "1000:4242:99");
}

TEST(StartToken, AnythingElseIsNoToken) {
  for (const char *text :
       {"", "1000:4242", "1000:4242:1:2", "1000::1", ":1:1", "1000:4242:", "-1:4242:1", "1000:-4242:1",
        "+1000:4242:1", " 1000:4242:1", "1000:4242:1 ", "01000:4242:1", "1000:0:1", "1000:2147483648:1",
        "4294967296:1:1", "1000:4242:18446744073709551616", "a:1:1", "1000:4242:1\n"}) {
    EXPECT_FALSE(parseStartToken(text)) << text;
  }
}

// The first entry of the name counts, as getenv reads it; a name is matched whole.
TEST(StartToken, AnEnvironmentsValue) {
  const std::vector<std::string> env = {"VELTRO_STARTED=x", "VELTRO_START=1", "VELTRO_START=2", "EMPTY="};
  EXPECT_EQ(environmentValue(env, "VELTRO_START"), "1");
  EXPECT_EQ(environmentValue(env, "EMPTY"), "");
  EXPECT_FALSE(environmentValue(env, "VELTRO"));
  EXPECT_FALSE(environmentValue({"VELTRO_START"}, "VELTRO_START")) << "no '=': no value";
}

} // namespace
