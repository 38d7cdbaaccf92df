// Decoding a screen's bytes into rows the caller owns: the one decoder every reader of
// the format (viewer, tools, plugins) calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "screen/format.h"

namespace ss4 {

// The largest zoom the decoder paints; a screen at 16 is 4096x3072.
inline constexpr int MAX_DECODE_ZOOM = 16;

// Writes the screen's picture at zoom (every screen pixel a zoom x zoom block) as 8-bit
// RGB into rows the caller owns: row y of 256*zoom pixels starts at rows + y * stride,
// for y below 192*zoom, and nothing outside those rows is touched. Only the pixel area
// and the table are read, so screen needs RENDER_INPUT_SIZE bytes and no more; the
// file's size is for the caller to check. Returns the file's table, or nothing (and
// writes nothing) when screen is too short, the zoom is out of range, or the rows are
// missing or narrower than a picture row.
// Look-up entries of 128 and above use their low seven bits, so only the 128 palette
// entries are ever read.
std::optional<Clut> DecodeScreen(std::span<const std::uint8_t> screen, int zoom, const MachinePalette& palette,
                                 std::uint8_t* rows, std::size_t stride);

// The ways of painting zoom 1 and 2; every one writes the same bytes. DecodeScreen takes
// the fastest this processor has; tests and the benchmark name one to compare them.
enum class DecodePath {
    Portable,  // plain C++, on every target (the web edition's too)
    Ssse3,     // byte shuffles from the 16-colour table, on x86 processors that have them
    Avx2,      // the same shuffles two vectors at a time
};

bool DecodePathAvailable(DecodePath path);
DecodePath FastestDecodePath();

// DecodeScreen on the given path; nothing is written when the path is not available.
std::optional<Clut> DecodeScreenWith(DecodePath path, std::span<const std::uint8_t> screen, int zoom,
                                     const MachinePalette& palette, std::uint8_t* rows, std::size_t stride);

// The colour a look-up entry selects.
constexpr Colour ClutColour(const MachinePalette& palette, std::uint8_t entry)
{
    return palette[entry & (PALETTE_ENTRIES - 1)];
}

}  // namespace ss4
