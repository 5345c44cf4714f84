// What the tray shows: menu labels for each system's menus, and tooltips within their limit.
#include "common/utf8.h"
#include "tray_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace veltro;

namespace {

TEST(TrayText, MenuLabelsShowAmpersands) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"打开 Veltro", "打开 Veltro"}, {"打开 A&B", "打开 A&&B"}, {"&&", "&&&&"}, {"&", "&&"}, {"", ""},
  };
  for (const auto &[title, label] : cases)
    EXPECT_EQ(menuLabel(title), label) << title;
}

TEST(TrayText, TooltipsKeepTheSuffixAndWholeCharacters) {
  const std::string running = " · 运行中 :51234"; // 13 UTF-16 units
  const std::string timeout = " · 启动超时";      // 7
  const std::string smile = "\xF0\x9F\x98\x80";   // one character, two UTF-16 units
  auto units = [](const std::string &s) { return common::toUtf16(s).value().size(); };
  auto repeat = [](const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += s;
    return out;
  };
  struct Case {
    const char *name;
    std::string productName, suffix, expect;
  };
  const std::vector<Case> cases = {
      {"short", "Veltro", running, "Veltro" + running},
      {"name alone", "Veltro", "", "Veltro"},
      {"fits exactly", std::string(114, 'a'), running, std::string(114, 'a') + running},
      {"long ASCII", std::string(300, 'a'), running, std::string(114, 'a') + running},
      {"long ASCII alone", std::string(300, 'a'), "", std::string(127, 'a')},
      {"long CJK", repeat("计", 200), timeout, repeat("计", 120) + timeout},
      // 114 units left: 57 emoji; with one ASCII letter first, the 57th would be cut in half.
      {"emoji", repeat(smile, 100), running, repeat(smile, 57) + running},
      {"emoji after one letter", "a" + repeat(smile, 100), running, "a" + repeat(smile, 56) + running},
      {"emoji alone, odd limit", repeat(smile, 100), "", repeat(smile, 63)},
  };
  for (const auto &c : cases) {
    const std::string tip = trayTooltip(c.productName, c.suffix);
    EXPECT_EQ(tip, c.expect) << c.name;
    EXPECT_LE(units(tip), kTooltipUnits) << c.name;
    EXPECT_TRUE(tip.ends_with(c.suffix)) << c.name;
  }
  EXPECT_EQ(units(running), 13u);
}

TEST(TrayText, DbusmenuLabelsShowUnderscores) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"打开 Veltro", "打开 Veltro"}, {"打开 A_B", "打开 A__B"}, {"A&B", "A&B"}, {"_", "__"}, {"", ""},
  };
  for (const auto &[title, label] : cases)
    EXPECT_EQ(dbusmenuLabel(title), label) << title;
}

} // namespace
