// The images of an ICO file, as both tray facilities pick them: the directory read once, here.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace veltro {

struct IcoImage {
  int side; // pixels (square images; 0 in the directory means 256)
  std::span<const unsigned char> bytes;
};

// The images that the directory lists and that lie inside the file, in the directory's order; none
// when the header is no icon's.
std::vector<IcoImage> icoImages(std::span<const unsigned char> ico);
// The image to draw at `side` pixels: the smallest at least that large, else the largest.
std::optional<IcoImage> pickIcoImage(std::span<const unsigned char> ico, int side);

} // namespace veltro
