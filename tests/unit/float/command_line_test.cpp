// The command line: "--key value" pairs, sizes and the title.
#include "command_line.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace korvi;

namespace {
const double kInf = std::numeric_limits<double>::infinity();
} // namespace

TEST(ParseArguments, Table) {
  struct Case {
    std::vector<std::string> argv;
    Args expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"prog"}, {}},
      {{"prog", "--url", "http://a/"}, {{"url", "http://a/"}}},
      {{"prog", "--url"}, {}},                                           // trailing key dropped
      {{"prog", "--url", ""}, {{"url", ""}}},                            // empty value kept
      {{"prog", "--title", "--url", "http://a/"}, {{"title", "--url"}}}, // value may start with --
      {{"prog", "--url", "A", "--url", "B"}, {{"url", "B"}}},            // last wins
      {{"prog", "--url=http://a/"}, {}},                                 // key url=..., nothing follows
      {{"prog", "--url=http://a/", "x"}, {{"url=http://a/", "x"}}},      // and it swallows the next one
      {{"prog", "word", "--url", "A", "other"}, {{"url", "A"}}},         // loose words skipped
      {{"prog", "--", "v"}, {{"", "v"}}},                                // "--" alone is the empty key
      {{"prog", "--URL", "A"}, {{"URL", "A"}}},                          // case matters
      {{"prog", "-url", "A"}, {}},                                       // one dash is a loose word
      {{"prog", "--width", "400", "--height", "80", "--title", "t", "--pid-file", "/p", "--url", "u"},
       {{"width", "400"}, {"height", "80"}, {"title", "t"}, {"pid-file", "/p"}, {"url", "u"}}},
  };
  for (const auto &c : cases) {
    std::string shown;
    for (const auto &a : c.argv)
      shown += "[" + a + "]";
    EXPECT_EQ(parseArguments(c.argv), c.expected) << shown;
  }
}

TEST(ReadDimension, Table) {
  struct Case {
    std::optional<std::string> value;
    double expected; // width: default 360, minimum 300
  };
  const Case cases[] = {
      {std::nullopt, 360}, {"", 360},       {"200", 300},   {"420.5", 420.5}, {"400", 400},
      {" 400", 360},       {"\t400", 360},  {"400px", 360}, {"400 ", 360},    {"nan", 300},
      {"NAN", 300},        {"-1e9", 300},   {"+500", 500},  {"5e2", 500},     {"0x1p9", 512},
      {"inf", kInf},       {"1e999", kInf}, {"abc", 360},   {"4,5e2", 360},
  };
  for (const auto &c : cases) {
    Args args;
    if (c.value)
      args["width"] = *c.value;
    EXPECT_EQ(readDimension(args, "width", 360, 300), c.expected) << (c.value ? *c.value : "(absent)");
  }
}

TEST(ReadDimension, IgnoresTheProcessLocale) {
  // A locale with a decimal comma must not change how "420.5" reads.
  const char *previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  Args args{{"height", "420.5"}};
  EXPECT_EQ(readDimension(args, "height", 56, 48), 420.5);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ReadTitle, VerbatimOrDefault) {
  EXPECT_EQ(readTitle({}), "工时");
  EXPECT_EQ(readTitle({{"title", ""}}), "");
  EXPECT_EQ(readTitle({{"title", " Zeit "}}), " Zeit ");
}
