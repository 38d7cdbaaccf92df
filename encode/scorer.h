// The measure's machinery, shared by the public measure and the encoder's trials: a
// Gaussian blur in linear light and the mean OKLab distance to a blurred source.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "encode/linear_image.h"
#include "encode/oklab.h"

namespace ss4 {

// Sigma 1 pixel, cut off at three sigma and normalised.
inline constexpr int BLUR_RADIUS = 3;
using BlurTaps = std::array<float, 2 * BLUR_RADIUS + 1>;
const BlurTaps& GaussianTaps();

// Blurs three floats a pixel in place; the edge pixels repeat outwards.
void BlurLinear(std::vector<float>& pixels, int width, int height);

// Averages 2x2 blocks (a last odd row or column is dropped): the trials' small scale.
LinearImage HalveImage(const LinearImage& image);

class ScreenScorer {
public:
    // The source must have the size of the pictures that are scored against it.
    explicit ScreenScorer(const LinearImage& source);

    // The measure of a linear picture of the source's size; fast uses FastCbrt.
    double Score(const LinearImage& shown, bool fast) const;
    // The same for colour numbers into a palette of linear colours.
    double ScoreNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const;

    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    double ScoreBlurred(bool fast) const;

    int width_ = 0;
    int height_ = 0;
    std::vector<Oklab> sourceLab_;
    mutable std::vector<float> work_;
};

}  // namespace ss4
