// The measure's machinery, shared by the public measure and the encoder's trials: the
// mean OKLab distance between a blurred picture and a blurred source.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encode/linear_image.h"
#include "encode/oklab.h"

namespace ss4 {

// Averages 2x2 blocks (a last odd row or column is dropped): the trials' small scale.
LinearImage HalveImage(const LinearImage& image);

// Holds no scratch of its own, so that several threads may score against one source.
class ScreenScorer {
public:
    // The source must have the size of the pictures that are scored against it.
    explicit ScreenScorer(const LinearImage& source);

    // The measure of a linear picture of the source's size; fast uses FastCbrt.
    double Score(const LinearImage& shown, bool fast) const;
    // The same for colour numbers into a palette of linear colours.
    double ScoreNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const;
    // Per pixel, the distance the measure averages (not yet scaled by 100).
    std::vector<float> DistancesOfNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const;
    // The blurred source, per pixel.
    const std::vector<Oklab>& SourceLab() const { return sourceLab_; }

    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    // Blurs shown (three floats a pixel, the source's size) and measures it.
    double ScoreBlurred(std::vector<float>& shown, bool fast) const;
    // The picture of colour numbers, three floats a pixel, the source's size.
    std::vector<float> PictureOf(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const;

    int width_ = 0;
    int height_ = 0;
    std::vector<Oklab> sourceLab_;
};

}  // namespace ss4
