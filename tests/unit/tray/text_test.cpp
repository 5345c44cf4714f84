// Keys and switches compared under Unicode simple case folding.
#include "text.h"

#include <gtest/gtest.h>

using namespace veltro;

namespace {

TEST(CaseFolding, KeysAndSwitchesFoldByUnicodeSimpleFolding) {
  // U+212A KELVIN SIGN folds to k; U+017F LONG S folds to s; "\u0130" (I with dot) does not fold to i.
  EXPECT_TRUE(equalFoldAscii("--auto\xC5\xBFtart", "--autostart"));
  EXPECT_TRUE(equalFoldAscii("\xE2\x84\xAA", "k"));
  EXPECT_FALSE(equalFoldAscii("\xC4\xB0", "i"));
  EXPECT_FALSE(equalFoldAscii("pid ", "pid"));
  EXPECT_FALSE(equalFoldAscii("pi", "pid"));
  EXPECT_FALSE(equalFoldAscii("\xFF", "x"));
}

} // namespace
