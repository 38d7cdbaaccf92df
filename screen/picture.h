// The rendered picture: 8-bit RGB, top row first, rows packed with no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "screen/format.h"

namespace ss4 {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3 bytes

    std::size_t Stride() const { return static_cast<std::size_t>(width) * 3; }
    bool Empty() const { return width <= 0 || height <= 0 || pixels.size() != Stride() * height; }
    const std::uint8_t* Row(int y) const { return pixels.data() + Stride() * y; }
    std::uint8_t* Row(int y) { return pixels.data() + Stride() * y; }
};

// A picture of 256*zoom x 192*zoom pixels, all black.
inline Picture CreatePicture(int zoom)
{
    Picture p;
    p.width = SCREEN_WIDTH * zoom;
    p.height = SCREEN_HEIGHT * zoom;
    p.pixels.assign(p.Stride() * p.height, 0);
    return p;
}

}  // namespace ss4
