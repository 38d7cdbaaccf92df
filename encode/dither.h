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
#include "encode/tuning.h"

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

// How smooth the picture is around each pixel, from 1 (flat) fading to 0 (detailed)
// with the gradient of the OKLab lightness of the picture blurred as the measure blurs
// it: what asks for calm there fades in and out with it, so that no line is drawn
// where one way of dithering would meet another (FLAT_GRADIENT).
std::vector<float> Smoothness(const LinearImage& picture);

// The entries whose mix makes a colour most quietly: of the CONTRAST_CANDIDATES entries
// nearest it, the one, two, three or four whose hull in linear light holds it (within
// HULL_SLACK) with the least spread in OKLab around it, each entry's squared distance
// weighed by its share of the mix, hue and chroma counting as lightness does (the
// minimum brightness variation rule of colour halftoning, for any table, taken among
// the sets that hold the colour and judged by colour distance, not lightness alone). A
// colour no such set holds looks among its CONTRAST_REACH nearest; one that none of them
// holds has no preference. As a mask of entries.
std::uint16_t LeastContrastSet(const WorkingPalette& palette, const float* linear);

// A photo repeats its colours often: each one's set is kept in a small cache. Colours
// within a step of eight a channel share the set of the step's middle: the set is a
// preference, and neighbouring colours prefer the same entries.
class ContrastSets {
public:
    ContrastSets(const WorkingPalette& palette, std::size_t pixels);
    std::uint16_t Of(Colour colour);

private:
    struct Slot {
        Colour colour = 0xFFFFFFFFu;
        std::uint16_t mask = 0;
    };
    const WorkingPalette& palette_;
    std::vector<Slot> slots_;
};

// How error diffusion mixes one colour alone: the entries that MIX_STEPS pixels of it
// take (Knoll's list), which lie around it and enclose it as far as the palette allows.
// Pattern dithering mixes only these; the table's choice weighs how well they mix.
struct ColourMix {
    std::uint16_t mask = 0;                           // the entries taken
    int steps = 0;                                    // pixels of the run
    std::array<std::uint8_t, CLUT_ENTRIES> counts{};  // how many of them took each entry
    LinearColour mean{};                              // of the colours taken
    LinearColour low{}, high{};                       // their box in linear light
};
ColourMix MixOf(const WorkingPalette& palette, const float* linear, int maxSteps = tuning::MAX_MIX_STEPS);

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

// How error diffusion picks each pixel's entry: preferring the pixel's least-contrast
// set, or simply the nearest to where it aims (for the table's small trials, where
// speed counts more).
enum class Mixing { LeastContrast, Nearest };

// Colour numbers (0 to count - 1), one per pixel, top row first. byteColours are the
// picture's (ByteColours). Error diffusion aims at each pixel's colour with the error
// carried to it and takes the entry nearest to that, preferring those of the pixel's
// least-contrast set; pattern dithering mixes from each colour's neighbouring colours
// (MixOf). sets and mixes, when given, are the palette's caches shared by several
// methods.
std::vector<std::uint8_t> DitherPicture(const LinearImage& picture, std::span<const Colour> byteColours,
                                        const WorkingPalette& palette, Dither method, int strength,
                                        ContrastSets* sets = nullptr, MixCache* mixes = nullptr,
                                        Mixing mixing = Mixing::LeastContrast);

}  // namespace ss4
