// The renderer: one pass over the pixel area, a byte at a time.
#include "screen/render.h"

#include <array>
#include <cstring>

namespace ss4 {
namespace {

// Every byte value maps to the same run of output bytes (two pixels, each zoom times
// wide), so the run is worked out once per render and copied per byte.
template <int Zoom>
void PaintRows(const std::uint8_t* pixelArea, const std::array<Colour, CLUT_ENTRIES>& colours,
               Picture& picture)
{
    constexpr int runBytes = PIXELS_PER_BYTE * Zoom * 3;
    std::array<std::array<std::uint8_t, runBytes>, 256> runs{};
    for (int b = 0; b < 256; ++b) {
        const Colour pair[2] = {colours[b >> 4], colours[b & 15]};
        std::uint8_t* out = runs[b].data();
        for (Colour c : pair) {
            for (int i = 0; i < Zoom; ++i) {
                *out++ = RedOf(c);
                *out++ = GreenOf(c);
                *out++ = BlueOf(c);
            }
        }
    }

    for (int j = 0; j < SCREEN_HEIGHT; ++j) {
        const std::uint8_t* in = pixelArea + static_cast<std::size_t>(j) * ROW_BYTES;
        std::uint8_t* row = picture.Row(j * Zoom);
        std::uint8_t* out = row;
        for (int k = 0; k < ROW_BYTES; ++k, out += runBytes) {
            std::memcpy(out, runs[in[k]].data(), runBytes);
        }
        for (int copy = 1; copy < Zoom; ++copy) {
            std::memcpy(picture.Row(j * Zoom + copy), row, picture.Stride());
        }
    }
}

}  // namespace

bool RenderScreen(std::span<const std::uint8_t> screenData, std::int64_t screenSize, int zoom,
                  const MachinePalette& palette, Clut& clut, Picture& picture)
{
    if (screenSize < MIN_SCREEN_FILE_SIZE || screenData.size() < RENDER_INPUT_SIZE) {
        return false;
    }
    if ((zoom != 1 && zoom != 2) || picture.width != SCREEN_WIDTH * zoom ||
        picture.height != SCREEN_HEIGHT * zoom || picture.Empty()) {
        return false;
    }

    std::array<Colour, CLUT_ENTRIES> colours{};
    for (int i = 0; i < CLUT_ENTRIES; ++i) {
        clut[i] = screenData[CLUT_OFFSET + i];
        colours[i] = ClutColour(palette, clut[i]);
    }

    if (zoom == 1) {
        PaintRows<1>(screenData.data(), colours, picture);
    } else {
        PaintRows<2>(screenData.data(), colours, picture);
    }
    return true;
}

}  // namespace ss4
