// What the encoder's trials minimise, in the order a viewer weighs it: S-CIELAB at x2
// and at x1 (the eye's model at both zooms), the colour of 16x16 blocks' means (a mix
// of the right lightness and the wrong hue, a small subject's hue missing from the
// table), then the texture a screen adds to the picture, then the blurred measure,
// whose small weight still stops a flat patch with a contour that both S-CIELAB terms
// forgive.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encode/linear_image.h"
#include "encode/measure.h"
#include "encode/oklab.h"
#include "encode/scielab.h"
#include "encode/scorer.h"

namespace ss4 {

// The weights of the terms, against S-CIELAB at x2.
struct ObjectiveWeights {
    double eyeX1 = 0;
    double blocks = 0;
    double texture = 0;
    double blurred = 0;
};
// At the screen's size. The other terms' values are smaller (a screen's x1 is about a
// third of its x2), so that these weights give each its rank. Texture weighs more than
// it did under the point-sampled S-CIELAB, whose x2 punished fine grain more than the
// authors' filters on box pixels do: at 2 Auto took pattern dithering for a warm ramp
// whose band means it then missed.
// The blocks weigh little here: the table is chosen in the trials, and more weight
// (1.5) takes pattern dithering for that warm ramp, whose 16x16 means it keeps closer
// than Floyd-Steinberg does while its wider bands drift.
inline constexpr ObjectiveWeights SCREEN_WEIGHTS = {.eyeX1 = 4, .blocks = 1, .texture = 3, .blurred = 3};
// The table's trials at a half and a quarter of the size, which only rank tables: there
// S-CIELAB at x1 and added texture do not see what they see on the screen (a quarter
// of the picture is four times as detailed), and the blurred measure stands in for both.
// The blocks (of the screen's 16x16 at any size) let a table in that keeps a region's
// hue, a small subject's yellow, where the blurred measure alone prefers a calmer one.
// On the tuning set, against no block term, the block error's 95th percentile falls by
// a third (its median, 0.63 against 0.94), S-CIELAB's medians unchanged; on the nine
// held out it gains nothing (median 1.13x) and costs 4% at x2, so this is the bench's
// choice, not a law. Nearby weights (18 or 22 blocks, 35 or 45 blurred) give less on
// the tuning set, and some a noisier table for the astronaut's face.
inline constexpr ObjectiveWeights TRIAL_WEIGHTS = {.eyeX1 = 0, .blocks = 20, .texture = 0, .blurred = 40};

// The objective's terms apart; a trial's leaves out the terms it does not weigh.
struct ObjectiveTerms {
    double eye = 0;      // S-CIELAB at x2
    double eyeX1 = 0;    // S-CIELAB at x1
    double blocks = 0;   // the block colour error's 95th percentile
    double texture = 0;  // added texture
    double blurred = 0;  // the blurred measure
    ObjectiveWeights weights = SCREEN_WEIGHTS;
    double Total() const
    {
        return eye + weights.eyeX1 * eyeX1 + weights.blocks * blocks + weights.texture * texture +
               weights.blurred * blurred;
    }
};

// The block colour error's 95th percentile (MeasureBlockColourError) of colour numbers
// against a reference of the same size; on a picture at scale times the screen's size
// the blocks shrink with it, so that they cover the screen's 16x16.
class BlockScorer {
public:
    BlockScorer(const LinearImage& reference, double scale);
    double ScoreNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const;

private:
    int width_ = 0;
    int height_ = 0;
    int blockSize_ = COLOUR_BLOCK_SIZE;
    std::vector<Oklab> referenceMeans_;
};

// Added texture of a screen against its reference, of the same size: per pixel, by how
// much the standard deviation of OKLab lightness over its 3x3 neighbourhood (edges
// repeated) exceeds the reference's there, averaged, times 100.
class TextureScorer {
public:
    explicit TextureScorer(const LinearImage& reference);
    double ScoreNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<float> referenceDeviation_;
};

// Holds no scratch of its own, so that several threads may score against one source.
class EncoderObjective {
public:
    // scale: the source's size against the screen's (0.5 for a halved picture), which
    // sets S-CIELAB's samples per degree; below 1 the trial's weights hold.
    EncoderObjective(const LinearImage& source, double scale);

    double ScoreNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const
    {
        return TermsOfNumbers(numbers, colours).Total();
    }
    ObjectiveTerms TermsOfNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const;
    // With the trial's weights whatever the size: for ranking many candidates cheaply.
    double TrialScore(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const;
    const ScreenScorer& Blurred() const { return blurred_; }

private:
    ScielabScorer eye_;
    // Only where the weights ask for them: a trial's objective never scores them.
    std::optional<ScielabScorer> eyeX1_;
    std::optional<BlockScorer> blocks_;
    std::optional<TextureScorer> texture_;
    ScreenScorer blurred_;
    ObjectiveWeights weights_;
};

}  // namespace ss4
