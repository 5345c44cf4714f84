// UTF-8 as both programs read it: the strict decoding refuses what the replacing one turns into
// U+FFFD, one byte at a time, and both agree wherever the text is well formed.
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace {

std::u32string replacing(std::string_view text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size();)
    out.push_back(common::nextCodePoint(text, at));
  return out;
}

TEST(Utf8, StrictRefusesWhatReplacingReplaces) {
  struct Case {
    const char *name;
    std::string bytes;
    std::u32string decoded; // by the replacing rule; the strict rule gives the same or refuses
    bool wellFormed;
  };
  const std::vector<Case> cases = {
      {"ASCII", "ab", U"ab", true},
      {"NUL is a character", std::string("a\0b", 3), std::u32string(U"a\0b", 3), true},
      {"two bytes", "\xC3\xA9", U"\u00E9", true},
      {"three bytes", "\xE5\xB7\xA5", U"\u5DE5", true},
      {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600", true},
      {"the last code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF", true},
      {"a stray continuation byte", "a\x80z", U"a\uFFFDz", false},
      {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD", false},
      {"overlong in three bytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", false},
      {"overlong in four bytes", "\xF0\x80\x80\xAF", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"a surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"a lead that cannot start anything", "\xF5\x80", U"\uFFFD\uFFFD", false},
      {"cut short inside", "\xE5\xB7z", U"\uFFFD\uFFFDz", false},
      {"cut short at the end", "a\xF0\x9F\x98", U"a\uFFFD\uFFFD\uFFFD", false},
      {"0xFF", "\xFF", U"\uFFFD", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(replacing(c.bytes), c.decoded) << c.name;
    std::vector<char32_t> strict;
    EXPECT_EQ(common::decodeUtf8(c.bytes, strict), c.wellFormed) << c.name;
    if (c.wellFormed) {
      EXPECT_EQ(std::u32string(strict.begin(), strict.end()), c.decoded) << c.name;
    }
  }
}

TEST(Utf8, EveryCodePointRoundTrips) {
  for (char32_t c = 0; c <= 0x10FFFF; c += (c < 0x1000 ? 1 : 61)) {
    if (c >= 0xD800 && c <= 0xDFFF)
      continue;
    std::string bytes;
    common::appendUtf8(bytes, c);
    const common::CodePoint one = common::decodeCodePoint(bytes, 0);
    ASSERT_EQ(one.value, c);
    ASSERT_EQ(one.length, bytes.size()) << static_cast<unsigned>(c);
  }
}

TEST(Utf8, Utf16AtTheWindowsEdge) {
  EXPECT_EQ(common::toUtf16("ab"), std::u16string(u"ab"));
  EXPECT_EQ(common::toUtf16("时\xF0\x9F\x98\x80"), std::u16string(u"时\U0001F600"));
  EXPECT_FALSE(common::toUtf16(std::string("a\0b", 3)).has_value()) << "no zero-terminated form";
  EXPECT_EQ(common::toUtf16("\xC3"), std::u16string(u"\uFFFD"));
  EXPECT_EQ(common::toUtf8(u"启动中…"), "启动中…");
  EXPECT_EQ(common::toUtf8(std::u16string(1, u'\xD800') + u"x"), "\xEF\xBF\xBDx") << "a lone surrogate";
  EXPECT_EQ(common::toUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

} // namespace
