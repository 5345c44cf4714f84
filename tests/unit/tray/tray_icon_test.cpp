// The tray icon compiled into the program: seven 32-bit PNG images, 16 to 256 pixels.
#include "tray_icon.h"

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

using namespace veltro;

namespace {

TEST(TrayIcon, SevenPngImagesOf32BitsFromSmallToLarge) {
  const auto &ico = trayIcon;
  ASSERT_GE(ico.size(), 6u + 7 * 16);
  auto u16 = [&](size_t o) { return ico[o] | ico[o + 1] << 8; };
  auto u32 = [&](size_t o) { return static_cast<size_t>(u16(o) | u16(o + 2) << 16); };
  EXPECT_EQ(u16(0), 0);
  EXPECT_EQ(u16(2), 1);
  ASSERT_EQ(u16(4), 7);
  const std::array<int, 7> sides = {16, 24, 32, 48, 64, 128, 256};
  for (int k = 0; k < 7; ++k) {
    const size_t e = 6 + 16 * k;
    EXPECT_EQ(ico[e] ? ico[e] : 256, sides[k]);
    EXPECT_EQ(u16(e + 6), 32);
    const size_t offset = u32(e + 12), size = u32(e + 8);
    ASSERT_LE(offset + size, ico.size());
    const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(png, png + 8, ico.begin() + offset)) << sides[k];
    // IHDR: width, height, bit depth 8, colour type 6 (RGBA).
    auto be32 = [&](size_t o) { return ico[o] << 24 | ico[o + 1] << 16 | ico[o + 2] << 8 | ico[o + 3]; };
    EXPECT_EQ(be32(offset + 16), sides[k]);
    EXPECT_EQ(be32(offset + 20), sides[k]);
    EXPECT_EQ(ico[offset + 24], 8);
    EXPECT_EQ(ico[offset + 25], 6);
  }
}

} // namespace
