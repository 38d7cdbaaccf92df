// Auto's last step: a search that moves single pixels of a dithered picture to other
// palette colours wherever the measure falls.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encode/dither.h"
#include "encode/linear_image.h"
#include "encode/palette.h"

namespace ss4 {

// Changes single pixels while that lowers the blurred error against the picture,
// leaving the pixels that are exactly a palette colour alone; at most passes passes.
// Where smooth (as SmoothAreas gives it, or empty) is set, a pixel takes only the
// neighbouring colours that error diffusion mixes there (from mixes when given, a cache
// the dithering with the same palette has filled).
void PolishNumbers(const LinearImage& picture, std::span<const Colour> byteColours, const WorkingPalette& palette,
                   std::vector<std::uint8_t>& numbers, int passes, std::span<const std::uint8_t> smooth = {},
                   MixCache* mixes = nullptr);

}  // namespace ss4
