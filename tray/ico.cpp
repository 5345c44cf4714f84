#include "ico.h"

#include <cstddef>

namespace veltro {

std::vector<IcoImage> icoImages(std::span<const unsigned char> ico) {
  std::vector<IcoImage> out;
  if (ico.size() < 6)
    return out;
  const auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(ico[at] | ico[at + 1] << 8); };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const std::size_t count = u16(4);
  if (u16(0) != 0 || u16(2) != 1 || ico.size() < 6 + 16 * count)
    return out;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t entry = 6 + 16 * k;
    const std::size_t length = u32(entry + 8), offset = u32(entry + 12);
    if (offset > ico.size() || length > ico.size() - offset)
      continue;
    out.push_back({ico[entry] ? ico[entry] : 256, ico.subspan(offset, length)});
  }
  return out;
}

std::optional<IcoImage> pickIcoImage(std::span<const unsigned char> ico, int side) {
  std::optional<IcoImage> best;
  for (const IcoImage &image : icoImages(ico)) {
    const bool better = !best || (image.side >= side && (best->side < side || image.side < best->side)) ||
                        (image.side < side && best->side < side && image.side > best->side);
    if (better)
      best = image;
  }
  return best;
}

} // namespace veltro
