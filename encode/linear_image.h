// Pictures in linear light: the form every encoding step works on, so that averaging,
// blurring and diffusing error mix light as the eye adds it up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "screen/picture.h"

namespace ss4 {

using LinearColour = std::array<float, 3>;

struct LinearImage {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;  // red, green, blue per pixel, 0 to 1, top row first

    bool Empty() const
    {
        return width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height * 3;
    }
    float* Pixel(int x, int y) { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
    const float* Pixel(int x, int y) const { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

// A width x height image of one colour.
LinearImage CreateLinearImage(int width, int height, LinearColour fill = {0, 0, 0});

// The sRGB transfer function and its inverse, on 0 to 1.
float SrgbToLinear(float encoded);
float LinearToSrgb(float linear);

// The linear value of an 8-bit sRGB channel (a table: this is in every hot loop).
float LinearOfByte(std::uint8_t encoded);

// The linear colour of a machine palette entry.
LinearColour LinearOfPaletteEntry(int index);

// An 8-bit sRGB picture in linear light.
LinearImage LinearFromPicture(const Picture& picture);

// 8-bit sRGB with straight alpha (R, G, B, A per pixel, rows stride bytes apart),
// composited over background in linear light.
LinearImage LinearFromRgba(const std::uint8_t* rgba, int width, int height, std::size_t stride,
                           LinearColour background);

// One row of that: width pixels of rgba into width RGB triples at out.
void LinearRowFromRgba(const std::uint8_t* rgba, int width, const LinearColour& background, float* out);

}  // namespace ss4
