// Turning a picture into colour numbers for a given palette: error diffusion (one table
// of kernels), ordered dithering, and the search that polishes a dithered picture.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "encode/encoder.h"
#include "encode/linear_image.h"
#include "encode/oklab.h"
#include "screen/format.h"

namespace ss4 {

// Error diffusion hands a pixel's error to pixels not yet visited: to its right on the
// same row (dx > 0 when going left to right) or on rows below. Weights sum to one;
// carried is the share of the error handed on at all (Atkinson drops a quarter).
struct DiffusionTap {
    int dx;
    int dy;
    float weight;
};

struct DiffusionKernel {
    Dither method;
    std::span<const DiffusionTap> taps;
    float carried;
};

std::span<const DiffusionKernel> DiffusionKernels();
// The kernel of an error-diffusion method, or nullptr.
const DiffusionKernel* KernelOf(Dither method);

// The colours of a screen as the dithering works with them.
struct WorkingPalette {
    int count = 0;   // look-up entries in use, 1 to 16
    Clut entries{};  // machine colour numbers; the first count are in use
    std::array<LinearColour, CLUT_ENTRIES> linear{};
    std::array<Oklab, CLUT_ENTRIES> lab{};
    std::array<Colour, CLUT_ENTRIES> rgb{};
    // The OKLab coordinates by channel, unused entries far away: the nearest-colour
    // search then runs over all 16 at once.
    std::array<float, CLUT_ENTRIES> labL{}, labA{}, labB{};
    LinearColour low{};   // the palette's bounding box in linear light: error diffusion
    LinearColour high{};  // aims no further, so its error cannot run away
};

WorkingPalette MakeWorkingPalette(std::span<const std::uint8_t> entries);

// The machine colour of every picture pixel as 8-bit sRGB, to find the pixels that
// are exactly a palette colour: those are always given that colour, undithered.
std::vector<Colour> ByteColours(const LinearImage& picture);

// The colour number whose colour is exactly this one, or -1.
int ExactNumber(const WorkingPalette& palette, Colour colour);

// Colour numbers (0 to count - 1), one per pixel, top row first.
std::vector<std::uint8_t> DitherPicture(const LinearImage& picture, std::span<const Colour> byteColours,
                                        const WorkingPalette& palette, Dither method, int strength);

// Changes single pixels while that lowers the blurred error against the picture,
// leaving the pixels that are exactly a palette colour alone.
void PolishNumbers(const LinearImage& picture, std::span<const Colour> byteColours, const WorkingPalette& palette,
                   std::vector<std::uint8_t>& numbers, int passes);

}  // namespace ss4
