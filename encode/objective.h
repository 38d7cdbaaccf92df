// What the encoder's trials minimise: S-CIELAB at x2, where the eye sees lightness
// speckle that a blurred measure forgives, plus the blurred measure itself, where the
// eye sees a contour that S-CIELAB at x2 (close to no blur for lightness) forgives.
#pragma once

#include <cstdint>
#include <span>

#include "encode/linear_image.h"
#include "encode/scielab.h"
#include "encode/scorer.h"

namespace ss4 {

// The blurred measure's weight: about S-CIELAB's scale, so that neither term rules.
inline constexpr double BLURRED_WEIGHT = 15;

// The objective's two terms apart, for a change that must lower both.
struct ObjectiveTerms {
    double eye = 0;      // S-CIELAB at x2
    double blurred = 0;  // the blurred measure
    double Total() const { return eye + BLURRED_WEIGHT * blurred; }
};

// Holds no scratch of its own, so that several threads may score against one source.
class EncoderObjective {
public:
    // scale: the source's size against the screen's (0.5 for a halved picture), which
    // sets S-CIELAB's samples per degree.
    EncoderObjective(const LinearImage& source, double scale);

    double ScoreNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const
    {
        return TermsOfNumbers(numbers, colours).Total();
    }
    ObjectiveTerms TermsOfNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const;
    const ScreenScorer& Blurred() const { return blurred_; }

private:
    ScielabScorer eye_;
    ScreenScorer blurred_;
};

}  // namespace ss4
