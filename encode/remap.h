// Colour numbers for a picture as the options ask: one method, or Auto's trial of every
// method with the best one polished.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encode/dither_method.h"
#include "encode/linear_image.h"
#include "encode/objective.h"
#include "encode/palette.h"

namespace ss4 {

struct Remapped {
    std::vector<std::uint8_t> numbers;  // one per pixel, top row first
    Dither dither = Dither::None;       // the method used (never Auto)
    bool polished = false;
};

// Deterministic, for a picture of any size; strength is 0 to 100. atScreen, when given,
// is the picture's objective at its own size, to share.
Remapped RemapPicture(const LinearImage& picture, std::span<const Colour> byteColours, const WorkingPalette& palette,
                      Dither asked, int strength, const EncoderObjective* atScreen = nullptr);

}  // namespace ss4
