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

BlockScorer::BlockScorer(const LinearImage& reference, double scale)
    : width_(reference.width), height_(reference.height),
      blockSize_(std::max(1, static_cast<int>(std::lround(COLOUR_BLOCK_SIZE * scale))))
{
    for (const LinearColour& m : BlockMeans(reference, blockSize_)) referenceMeans_.push_back(OklabFromLinear(m[0], m[1], m[2]));
}

double BlockScorer::ScoreNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const
{
    if (referenceMeans_.empty() || colours.empty() || numbers.size() != static_cast<std::size_t>(width_) * height_) return 0;
    // As BlockMeans sums, without building the picture of the numbers.
    const int across = (width_ + blockSize_ - 1) / blockSize_;
    std::vector<std::array<double, 3>> sums(referenceMeans_.size());
    std::vector<int> counts(sums.size());
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* row = numbers.data() + static_cast<std::size_t>(y) * width_;
        const std::size_t firstBlock = static_cast<std::size_t>(y / blockSize_) * across;
        for (int x = 0; x < width_; ++x) {
            const LinearColour& c = colours[row[x] < colours.size() ? row[x] : 0];
            std::array<double, 3>& sum = sums[firstBlock + x / blockSize_];
            sum[0] += c[0];
            sum[1] += c[1];
            sum[2] += c[2];
        }
        for (int b = 0; b < across; ++b) counts[firstBlock + b] += std::min(blockSize_, width_ - b * blockSize_);
    }
    std::vector<float> distances(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i) {
        const auto mean = [&](int c) { return static_cast<float>(sums[i][c] / counts[i]); };
        distances[i] = 100 * Distance(OklabFromLinear(mean(0), mean(1), mean(2)), referenceMeans_[i]);
    }
    return Percentile95(std::move(distances));
}

EncoderObjective::EncoderObjective(const LinearImage& source, double scale)
    : eye_(source, SAMPLES_PER_DEGREE_X2 * scale), blurred_(source), weights_(scale < 1 ? TRIAL_WEIGHTS : SCREEN_WEIGHTS)
{
    if (weights_.eyeX1 != 0) eyeX1_.emplace(source, SAMPLES_PER_DEGREE_X1 * scale);
    // TrialScore weighs the blocks whatever the size.
    if (weights_.blocks != 0 || TRIAL_WEIGHTS.blocks != 0) blocks_.emplace(source, scale);
    if (weights_.texture != 0) texture_.emplace(source);
}

double EncoderObjective::TrialScore(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const
{
    return eye_.ScoreNumbers(numbers, colours) + TRIAL_WEIGHTS.blurred * blurred_.ScoreNumbers(numbers, colours) +
           (blocks_ ? TRIAL_WEIGHTS.blocks * blocks_->ScoreNumbers(numbers, colours) : 0.0);
}

ObjectiveTerms EncoderObjective::TermsOfNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const
{
    ObjectiveTerms terms;
    terms.weights = weights_;
    terms.eye = eye_.ScoreNumbers(numbers, colours);
    if (eyeX1_) terms.eyeX1 = eyeX1_->ScoreNumbers(numbers, colours);
    if (blocks_) terms.blocks = blocks_->ScoreNumbers(numbers, colours);
    if (texture_) terms.texture = texture_->ScoreNumbers(numbers, colours);
    if (weights_.blurred != 0) terms.blurred = blurred_.ScoreNumbers(numbers, colours);
    return terms;
}

}  // namespace ss4
