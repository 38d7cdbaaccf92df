// What every fuzz target shares: a check that aborts (libFuzzer keeps the input) and
// an independent statement of how a screen becomes pixels, to compare the core with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace ss4::fuzz {

// The palette from its definition, deliberately not from the core's table: each channel
// is 146 * high bit + 73 * middle bit + 36 * low bit, and bit 3 is every channel's low bit.
inline void ReferenceColour(unsigned index, std::uint8_t rgb[3])
{
    const auto bit = [index](unsigned n) { return (index >> n) & 1U; };
    rgb[0] = static_cast<std::uint8_t>(146 * bit(5) + 73 * bit(1) + 36 * bit(3));
    rgb[1] = static_cast<std::uint8_t>(146 * bit(6) + 73 * bit(2) + 36 * bit(3));
    rgb[2] = static_cast<std::uint8_t>(146 * bit(4) + 73 * bit(0) + 36 * bit(3));
}

// The closed rule: at zoom z, pixel (x, y) shows byte x / 2z of row y / z, its high
// nibble when x / z is even; the nibble picks a table entry, whose low seven bits pick
// the palette colour. Returns false at the first pixel that differs.
inline bool MatchesClosedRule(std::span<const std::uint8_t> screen, int zoom, const std::uint8_t* pixels)
{
    const int width = 256 * zoom;
    const int height = 192 * zoom;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t byte = screen[static_cast<std::size_t>(y / zoom) * 128 + x / (2 * zoom)];
            const unsigned nibble = (x / zoom) % 2 == 0 ? byte >> 4 : byte & 15U;
            std::uint8_t rgb[3];
            ReferenceColour(screen[24576 + nibble] & 127U, rgb);
            const std::uint8_t* p = pixels + (static_cast<std::size_t>(y) * width + x) * 3;
            if (p[0] != rgb[0] || p[1] != rgb[1] || p[2] != rgb[2]) {
                std::fprintf(stderr, "pixel (%d, %d) at zoom %d differs\n", x, y, zoom);
                return false;
            }
        }
    }
    return true;
}

}  // namespace ss4::fuzz
