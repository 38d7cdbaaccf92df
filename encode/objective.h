// What the encoder's trials minimise, in the order a viewer weighs it: S-CIELAB at x2
// and at x1 (the eye's model at both zooms), then the texture a screen adds to the
// picture, then the blurred measure, whose small weight still stops a flat patch with
// a contour that both S-CIELAB terms forgive.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encode/linear_image.h"
#include "encode/measure.h"
#include "encode/scielab.h"
#include "encode/scorer.h"

namespace ss4 {

// The weights of the terms, against S-CIELAB at x2.
struct ObjectiveWeights {
    double eyeX1 = 0;
    double texture = 0;
    double blurred = 0;
};
// At the screen's size. The other terms' values are smaller (a screen's x1 is about a
// third of its x2), so that these weights give each its rank. Texture weighs more than
// it did under the point-sampled S-CIELAB, whose x2 punished fine grain more than the
// authors' filters on box pixels do: at 2 Auto took pattern dithering for a warm ramp
// whose band means it then missed.
inline constexpr ObjectiveWeights SCREEN_WEIGHTS = {4, 3, 3};
// The table's trials at a half and a quarter of the size, which only rank tables: there
// S-CIELAB at x1 and added texture do not see what they see on the screen (a quarter
// of the picture is four times as detailed), and the blurred measure stands in for both.
inline constexpr ObjectiveWeights TRIAL_WEIGHTS = {0, 0, 30};

// The objective's terms apart; a trial's leaves out the terms it does not weigh.
struct ObjectiveTerms {
    double eye = 0;      // S-CIELAB at x2
    double eyeX1 = 0;    // S-CIELAB at x1
    double texture = 0;  // added texture
    double blurred = 0;  // the blurred measure
    ObjectiveWeights weights = SCREEN_WEIGHTS;
    double Total() const { return eye + weights.eyeX1 * eyeX1 + weights.texture * texture + weights.blurred * blurred; }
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
    std::optional<TextureScorer> texture_;
    ScreenScorer blurred_;
    ObjectiveWeights weights_;
};

}  // namespace ss4
