// The layout of a mode 4 screen file and the machine palette it indexes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ss4 {

// The file starts with the pixel area; there is no header or magic number.
inline constexpr std::size_t PIXEL_AREA_SIZE = 24576;
// The colour look-up table follows the pixel area directly.
inline constexpr std::size_t CLUT_OFFSET = 24576;
// 25 bytes behind the look-up table must exist but are never interpreted.
inline constexpr std::int64_t MIN_SCREEN_FILE_SIZE = 24617;

inline constexpr int SCREEN_WIDTH = 256;
inline constexpr int SCREEN_HEIGHT = 192;
inline constexpr int ROW_BYTES = 128;
inline constexpr int PIXELS_PER_BYTE = 2;
inline constexpr int CLUT_ENTRIES = 16;
inline constexpr int PALETTE_ENTRIES = 128;

// Everything a picture depends on: the pixel area and the look-up table.
inline constexpr std::size_t RENDER_INPUT_SIZE = CLUT_OFFSET + CLUT_ENTRIES;

static_assert(ROW_BYTES * PIXELS_PER_BYTE == SCREEN_WIDTH);
static_assert(std::size_t{ROW_BYTES} * SCREEN_HEIGHT == PIXEL_AREA_SIZE);
static_assert(CLUT_OFFSET == PIXEL_AREA_SIZE, "the table sits right behind the pixels");
static_assert(RENDER_INPUT_SIZE + 25 == MIN_SCREEN_FILE_SIZE);

// A colour as one value: red in bits 0-7, green in 8-15, blue in 16-23, top byte zero.
using Colour = std::uint32_t;
using MachinePalette = std::array<Colour, PALETTE_ENTRIES>;
using Clut = std::array<std::uint8_t, CLUT_ENTRIES>;

constexpr std::uint8_t RedOf(Colour c) { return static_cast<std::uint8_t>(c); }
constexpr std::uint8_t GreenOf(Colour c) { return static_cast<std::uint8_t>(c >> 8); }
constexpr std::uint8_t BlueOf(Colour c) { return static_cast<std::uint8_t>(c >> 16); }
constexpr Colour MakeColour(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

// Each channel takes a high, a middle and a low bit of the 7-bit index; bit 3 is
// the low bit of all three channels at once, so the palette has eight greys.
constexpr MachinePalette MakeMachinePalette()
{
    MachinePalette palette{};
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i) {
        const auto bit = [i](unsigned n) { return (i >> n) & 1U; };
        const auto level = [](unsigned high, unsigned middle, unsigned low) {
            return 146 * high + 73 * middle + 36 * low;
        };
        palette[i] = MakeColour(level(bit(5), bit(1), bit(3)),
                                level(bit(6), bit(2), bit(3)),
                                level(bit(4), bit(0), bit(3)));
    }
    return palette;
}

inline constexpr MachinePalette MACHINE_PALETTE = MakeMachinePalette();

static_assert(MACHINE_PALETTE[0] == 0);
static_assert(MACHINE_PALETTE[1] == MakeColour(0, 0, 73));
static_assert(MACHINE_PALETTE[53] == MakeColour(146, 73, 219));
static_assert(MACHINE_PALETTE[127] == MakeColour(255, 255, 255));

}  // namespace ss4
