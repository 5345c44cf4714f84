// The pid file: what it holds and how it is read back.
#include "pid_file.h"

#include <gtest/gtest.h>

using namespace korvi;

TEST(RecordedPid, Table) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> expected;
  };
  const Case cases[] = {
      {"123", 123},
      {"  123 \n", 123},
      {"\t\r\n42\r\n", 42},
      {"+5", 5},
      {"-7", -7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"\xC2\xA0"
       "42\xE3\x80\x80",
       42}, // no-break space and ideographic space trimmed
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999999", std::nullopt},
      {"12a", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {" \n ", std::nullopt},
      {"4 2", std::nullopt},
      {"++4", std::nullopt},
      {"0x10", std::nullopt},
      {"\xEF\xBC\x94\xEF\xBC\x92", std::nullopt}, // full-width digits are no ASCII digits
      {"\xFF"
       "42",
       std::nullopt},               // not UTF-8
      {"42\xC0\xAF", std::nullopt}, // overlong encoding
      {std::string("4\0"
                   "2",
                   3),
       std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parseRecordedPid(c.text), c.expected) << "text: " << c.text;
}

TEST(RecordedPid, WrittenTextReadsBack) {
  for (std::int64_t pid : {1, 42, 4194304, 2147483647}) {
    const std::string text = pidFileText(pid);
    EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
    EXPECT_EQ(parseRecordedPid(text), pid);
  }
}

TEST(RecordedPid, OnlyPositiveOtherIdsNameAnInstance) {
  EXPECT_TRUE(mayNameOtherInstance(17, 4242));
  EXPECT_FALSE(mayNameOtherInstance(4242, 4242)); // ourselves
  EXPECT_FALSE(mayNameOtherInstance(0, 4242));    // kill(0, 0) asks about our own process group
  EXPECT_FALSE(mayNameOtherInstance(-1, 4242));   // kill(-1, 0) asks about every process
}
