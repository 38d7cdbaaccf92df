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
// A pixel takes only the entries of its least-contrast set (from sets when given, a
// cache the dithering with the same palette has filled); where smooth (as Smoothness
// gives it, or empty for nowhere) is high, the speckle a change adds counts against it.
void PolishNumbers(const LinearImage& picture, std::span<const Colour> byteColours, const WorkingPalette& palette,
                   std::vector<std::uint8_t>& numbers, int passes, std::span<const float> smooth = {},
                   ContrastSets* sets = nullptr);

}  // namespace ss4
