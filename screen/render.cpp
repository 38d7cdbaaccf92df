// The renderer: one pass over the pixel area, a byte at a time.
#include "screen/render.h"

#include <array>
#include <cstring>

namespace ss4 {
namespace {

// Every byte value maps to the same run of output bytes (two pixels, each zoom times
// wide), so the run is worked out once per render and copied per byte. Each run sits in
// a slot of 8 or 16 bytes and is copied whole, one store per byte: the bytes past the
// run land where the next run goes and are overwritten by it. The last byte of a row
// copies only its run, so nothing is written past the row.
template <int Zoom>
void PaintRows(const std::uint8_t* pixelArea, const std::array<Colour, CLUT_ENTRIES>& colours,
               Picture& picture)
{
    constexpr std::size_t runBytes = std::size_t{PIXELS_PER_BYTE} * Zoom * 3;
    constexpr std::size_t slotBytes = runBytes <= 8 ? 8 : 16;
    static_assert(runBytes / 2 + slotBytes / 2 <= slotBytes);
    // One pixel Zoom times, padded to a whole number of words; the pair of them for a
    // byte is two overlapping copies, the second starting where the first pixel ends.
    constexpr std::size_t pixelBytes = runBytes / 2;
    constexpr std::size_t paddedPixel = slotBytes / 2;
    std::array<std::array<std::uint8_t, paddedPixel>, CLUT_ENTRIES> pixels{};
    for (int n = 0; n < CLUT_ENTRIES; ++n) {
        for (int i = 0; i < Zoom; ++i) {
            pixels[n][i * 3] = RedOf(colours[n]);
            pixels[n][i * 3 + 1] = GreenOf(colours[n]);
            pixels[n][i * 3 + 2] = BlueOf(colours[n]);
        }
    }
    alignas(16) std::array<std::array<std::uint8_t, slotBytes>, 256> runs{};
    for (int b = 0; b < 256; ++b) {
        std::memcpy(runs[b].data(), pixels[b >> 4].data(), paddedPixel);
        std::memcpy(runs[b].data() + pixelBytes, pixels[b & 15].data(), paddedPixel);
    }

    for (int j = 0; j < SCREEN_HEIGHT; ++j) {
        const std::uint8_t* in = pixelArea + static_cast<std::size_t>(j) * ROW_BYTES;
        std::uint8_t* row = picture.Row(j * Zoom);
        std::uint8_t* out = row;
        for (int k = 0; k < ROW_BYTES - 1; ++k, out += runBytes) {
            std::memcpy(out, runs[in[k]].data(), slotBytes);
        }
        std::memcpy(out, runs[in[ROW_BYTES - 1]].data(), runBytes);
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
