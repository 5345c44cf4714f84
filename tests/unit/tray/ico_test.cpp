// The images of an ICO as both trays pick them.
#include "ico.h"
#include "tray_icon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace veltro;

namespace {

// An ICO of our own: a directory of images of the given sides (0 for 256), each image's bytes being
// its side as one byte repeated `side % 7 + 1` times. `broken`: the last entry points past the end.
std::vector<unsigned char> ico(const std::vector<int> &sides, bool broken = false) {
  std::vector<unsigned char> out = {0, 0, 1, 0, static_cast<unsigned char>(sides.size()), 0};
  std::vector<unsigned char> data;
  const std::size_t start = 6 + 16 * sides.size();
  for (std::size_t k = 0; k < sides.size(); ++k) {
    const std::size_t length = sides[k] % 7 + 1, offset = start + data.size();
    const std::size_t claimed = broken && k + 1 == sides.size() ? length + 1000 : length;
    const unsigned char entry[16] = {static_cast<unsigned char>(sides[k] == 256 ? 0 : sides[k]),
                                     0,
                                     0,
                                     0,
                                     1,
                                     0,
                                     32,
                                     0,
                                     static_cast<unsigned char>(claimed),
                                     static_cast<unsigned char>(claimed >> 8),
                                     0,
                                     0,
                                     static_cast<unsigned char>(offset),
                                     static_cast<unsigned char>(offset >> 8),
                                     0,
                                     0};
    out.insert(out.end(), entry, entry + 16);
    data.insert(data.end(), length, static_cast<unsigned char>(sides[k] & 0xFF));
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

TEST(Ico, TheImageForASize) {
  struct Case {
    const char *name;
    std::vector<unsigned char> file;
    int side, picked; // 0: none
  };
  const auto seven = ico({16, 24, 32, 48, 64, 128, 256});
  const std::vector<Case> cases = {
      {"exactly that size", seven, 32, 32},
      {"the next larger", seven, 20, 24},
      {"larger than all: the largest", seven, 300, 256},
      {"256 written as 0", seven, 200, 256},
      {"smaller than all: the smallest", seven, 8, 16},
      {"in any order", ico({64, 16, 256, 32}), 30, 32},
      {"an entry past the end is left out", ico({16, 32, 48}, true), 40, 32},
      {"no images", ico({}), 16, 0},
      {"no icon at all", {1, 2, 3}, 16, 0},
      {"a cursor file",
       [] {
         auto f = ico({16});
         f[2] = 2;
         return f;
       }(),
       16, 0},
  };
  for (const auto &c : cases) {
    const auto image = pickIcoImage(c.file, c.side);
    EXPECT_EQ(image ? image->side : 0, c.picked) << c.name;
    if (image && c.picked) {
      EXPECT_EQ(image->bytes.size(), static_cast<std::size_t>(c.picked % 7 + 1)) << c.name;
    }
  }
}

TEST(Ico, TheTrayIconListsItsSevenImages) {
  std::vector<int> sides;
  for (const IcoImage &image : icoImages(trayIcon))
    sides.push_back(image.side);
  EXPECT_EQ(sides, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

} // namespace
