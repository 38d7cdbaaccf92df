// Decoding a screen's bytes into a Picture.
#pragma once

#include <cstdint>
#include <span>

#include "screen/format.h"
#include "screen/picture.h"

namespace ss4 {

// Refills clut from the file and paints the whole screen into picture, which must
// already be 256*zoom x 192*zoom. Does nothing (and returns false) when fewer than
// MIN_SCREEN_FILE_SIZE bytes are loaded, the buffer lacks the bytes a picture needs,
// the zoom is not 1 or 2, or the picture has the wrong size.
// Look-up entries of 128 and above use their low seven bits, so only the 128 palette
// entries are ever read.
bool RenderScreen(std::span<const std::uint8_t> screenData, std::int64_t screenSize, int zoom,
                  const MachinePalette& palette, Clut& clut, Picture& picture);

// The colour a look-up entry selects.
constexpr Colour ClutColour(const MachinePalette& palette, std::uint8_t entry)
{
    return palette[entry & (PALETTE_ENTRIES - 1)];
}

}  // namespace ss4
