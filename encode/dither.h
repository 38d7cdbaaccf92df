// Turning a picture into colour numbers for a given palette: error diffusion (one table
// of kernels) and ordered dithering.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "encode/dither_method.h"
#include "encode/linear_image.h"
#include "encode/palette.h"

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

// Where the picture is smooth (1) rather than detailed (0), one flag per pixel: where
// the OKLab lightness of the picture blurred as the measure blurs it changes by less
// than CALM_GRADIENT a pixel; flat (2) where by less than FLAT_GRADIENT.
inline constexpr float CALM_GRADIENT = 0.008f;
inline constexpr float FLAT_GRADIENT = 0.004f;
inline constexpr std::uint8_t SMOOTH = 1, FLAT = 2;
std::vector<std::uint8_t> SmoothAreas(const LinearImage& picture);

// How error diffusion mixes one colour alone: the entries that MIX_STEPS pixels of it
// take (Knoll's list), which lie around it and enclose it as far as the palette allows.
// Dithering a smooth area mixes only these.
inline constexpr int MIX_STEPS = 8;
inline constexpr int MAX_MIX_STEPS = 32;
inline constexpr float MIX_TOLERANCE = 0.004f;  // in linear light, of the mean
struct ColourMix {
    std::uint16_t mask = 0;                           // the entries taken
    int steps = 0;                                    // pixels of the run
    std::array<std::uint8_t, CLUT_ENTRIES> counts{};  // how many of them took each entry
    LinearColour mean{};                              // of the colours taken
    LinearColour low{}, high{};                       // their box in linear light
};
ColourMix MixOf(const WorkingPalette& palette, const float* linear, int maxSteps = MAX_MIX_STEPS);

// A photo repeats its colours often: each one's mix is kept in a small cache. Colours
// within a step of four a channel share the mix of the step's middle, so that it is the
// same whichever pixel filled the slot.
class MixCache {
public:
    MixCache(const WorkingPalette& palette, std::size_t pixels);
    const ColourMix& Of(Colour colour);

private:
    struct Slot {
        Colour colour = 0xFFFFFFFFu;
        ColourMix mix;
    };
    const WorkingPalette& palette_;
    std::vector<Slot> slots_;
};

// Colour numbers (0 to count - 1), one per pixel, top row first. byteColours are the
// picture's (ByteColours). Where smooth (SmoothAreas, or empty for nowhere) says so,
// error diffusion and pattern dithering mix only neighbouring colours; mixes, when
// given, is the palette's cache shared by several methods.
std::vector<std::uint8_t> DitherPicture(const LinearImage& picture, std::span<const Colour> byteColours,
                                        const WorkingPalette& palette, Dither method, int strength,
                                        std::span<const std::uint8_t> smooth = {}, MixCache* mixes = nullptr);

}  // namespace ss4
