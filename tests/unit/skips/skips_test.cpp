// A program that skips one test and passes another: run by tests/unit/skips/check.cmake with and
// without VELTRO_ALL_BUILT=1.
#include <gtest/gtest.h>

TEST(Skips, ForAReason) {
  GTEST_SKIP() << "stands for a machine that lacks what the test needs";
}

TEST(Skips, AndAnotherRuns) {
  EXPECT_EQ(1 + 1, 2);
}
