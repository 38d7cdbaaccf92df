// Bringing a picture of any size to the screen's 256x192.
#pragma once

#include <functional>

#include "encode/linear_image.h"

namespace ss4 {

enum class Fit {
    Contain,  // the whole picture, bars in the background colour
    Cover,    // the centre, cropped to fill the screen
    Stretch,  // the whole picture, distorted to fill it
};

enum class ResampleFilter {
    Smooth,   // area averaging when reducing, a smooth filter when enlarging
    Nearest,  // for pixel art
};

struct GeometryOptions {
    Fit fit = Fit::Contain;
    // Width over height of one screen pixel as the machine shows it.
    double pixelAspect = 1.0;
    ResampleFilter filter = ResampleFilter::Smooth;
    LinearColour background{0, 0, 0};
};

// The source as a 256x192 image. A 256x192 source (at pixel aspect 1) is taken pixel
// for pixel, and reductions by whole factors are exact block means.
LinearImage FitToScreen(const LinearImage& source, const GeometryOptions& options);

// The largest picture the programs read: 50 megapixels (a 48-megapixel camera's
// 8000x6000 fits).
inline constexpr long long MAX_PICTURE_PIXELS = 50'000'000;

// A picture handed over row by row in linear light, for one too large to hold whole
// (a 48-megapixel photo would take 576 MB as a LinearImage).
struct LinearRows {
    int width = 0;
    int height = 0;
    // Writes row y (0 <= y < height) as width RGB triples into out. Rows are asked
    // for top to bottom, each at most once.
    std::function<void(int y, float* out)> read;
};

// The same as FitToScreen on the whole picture, holding a few rows of it at a time.
LinearImage FitToScreen(const LinearRows& source, const GeometryOptions& options);

// The source stretched to width x height by area averaging (in linear light, since
// the image is).
LinearImage AreaAverage(const LinearImage& source, int width, int height);

}  // namespace ss4
