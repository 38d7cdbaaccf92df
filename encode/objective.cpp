#include "encode/objective.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "encode/oklab.h"

namespace ss4 {

TextureScorer::TextureScorer(const LinearImage& reference) : width_(reference.width), height_(reference.height)
{
    std::vector<float> L(static_cast<std::size_t>(std::max(width_, 0)) * std::max(height_, 0));
    for (std::size_t i = 0; i < L.size(); ++i) {
        const float* p = reference.pixels.data() + 3 * i;
        L[i] = FastOklabFromLinear(p[0], p[1], p[2]).L;
    }
    referenceDeviation_ = LocalDeviation(L, width_, height_);
}

double TextureScorer::ScoreNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const
{
    if (numbers.size() != referenceDeviation_.size() || numbers.empty()) return 0;
    std::array<float, 256> lightness{};
    for (std::size_t k = 0; k < colours.size() && k < lightness.size(); ++k) {
        lightness[k] = FastOklabFromLinear(colours[k][0], colours[k][1], colours[k][2]).L;
    }
    std::vector<float> L(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) L[i] = lightness[numbers[i]];
    const std::vector<float> deviation = LocalDeviation(L, width_, height_);
    double added = 0;
    for (std::size_t i = 0; i < deviation.size(); ++i) added += std::max(deviation[i] - referenceDeviation_[i], 0.0f);
    return 100 * added / static_cast<double>(deviation.size());
}

EncoderObjective::EncoderObjective(const LinearImage& source, double scale)
    : eye_(source, SAMPLES_PER_DEGREE_X2 * scale), blurred_(source), weights_(scale < 1 ? TRIAL_WEIGHTS : SCREEN_WEIGHTS)
{
    if (weights_.eyeX1 != 0) eyeX1_.emplace(source, SAMPLES_PER_DEGREE_X1 * scale);
    if (weights_.texture != 0) texture_.emplace(source);
}

double EncoderObjective::TrialScore(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const
{
    return eye_.ScoreNumbers(numbers, colours) + TRIAL_WEIGHTS.blurred * blurred_.ScoreNumbers(numbers, colours);
}

ObjectiveTerms EncoderObjective::TermsOfNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const
{
    ObjectiveTerms terms;
    terms.weights = weights_;
    terms.eye = eye_.ScoreNumbers(numbers, colours);
    if (eyeX1_) terms.eyeX1 = eyeX1_->ScoreNumbers(numbers, colours);
    if (texture_) terms.texture = texture_->ScoreNumbers(numbers, colours);
    if (weights_.blurred != 0) terms.blurred = blurred_.ScoreNumbers(numbers, colours);
    return terms;
}

}  // namespace ss4
