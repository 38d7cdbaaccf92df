#include "encode/scorer.h"

#include <algorithm>

#include "encode/blur.h"

namespace ss4 {

LinearImage HalveImage(const LinearImage& image)
{
    LinearImage half = CreateLinearImage(std::max(1, image.width / 2), std::max(1, image.height / 2));
    for (int y = 0; y < half.height; ++y) {
        for (int x = 0; x < half.width; ++x) {
            float* o = half.Pixel(x, y);
            const int x0 = std::min(2 * x, image.width - 1), x1 = std::min(2 * x + 1, image.width - 1);
            const int y0 = std::min(2 * y, image.height - 1), y1 = std::min(2 * y + 1, image.height - 1);
            for (int c = 0; c < 3; ++c) {
                o[c] = 0.25f * (image.Pixel(x0, y0)[c] + image.Pixel(x1, y0)[c] + image.Pixel(x0, y1)[c] +
                                image.Pixel(x1, y1)[c]);
            }
        }
    }
    return half;
}

ScreenScorer::ScreenScorer(const LinearImage& source) : width_(source.width), height_(source.height)
{
    std::vector<float> blurred = source.pixels;
    BlurLinear(blurred, width_, height_);
    sourceLab_.resize(blurred.size() / 3);
    for (std::size_t i = 0; i < sourceLab_.size(); ++i) {
        sourceLab_[i] = OklabFromLinear(blurred[3 * i], blurred[3 * i + 1], blurred[3 * i + 2]);
    }
}

double ScreenScorer::ScoreBlurred(std::vector<float>& shown, bool fast) const
{
    BlurLinear(shown, width_, height_);
    double sum = 0;
    for (std::size_t i = 0; i < sourceLab_.size(); ++i) {
        const float* p = shown.data() + 3 * i;
        const Oklab lab = fast ? FastOklabFromLinear(p[0], p[1], p[2]) : OklabFromLinear(p[0], p[1], p[2]);
        sum += Distance(lab, sourceLab_[i]);
    }
    return sourceLab_.empty() ? 0.0 : 100.0 * sum / static_cast<double>(sourceLab_.size());
}

double ScreenScorer::Score(const LinearImage& shown, bool fast) const
{
    std::vector<float> work = shown.pixels;
    work.resize(sourceLab_.size() * 3, 0.0f);
    return ScoreBlurred(work, fast);
}

std::vector<float> ScreenScorer::PictureOf(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const
{
    std::vector<float> work(sourceLab_.size() * 3);
    for (std::size_t i = 0; i < sourceLab_.size() && i < numbers.size(); ++i) {
        const LinearColour& c = colours[numbers[i] < colours.size() ? numbers[i] : 0];
        work[3 * i] = c[0];
        work[3 * i + 1] = c[1];
        work[3 * i + 2] = c[2];
    }
    return work;
}

double ScreenScorer::ScoreNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const
{
    std::vector<float> work = PictureOf(numbers, colours);
    return ScoreBlurred(work, true);
}

std::vector<float> ScreenScorer::DistancesOfNumbers(std::span<const std::uint8_t> numbers,
                                                    std::span<const LinearColour> colours) const
{
    std::vector<float> work = PictureOf(numbers, colours);
    BlurLinear(work, width_, height_);
    std::vector<float> distances(sourceLab_.size());
    for (std::size_t i = 0; i < distances.size(); ++i) {
        const float* p = work.data() + 3 * i;
        distances[i] = Distance(FastOklabFromLinear(p[0], p[1], p[2]), sourceLab_[i]);
    }
    return distances;
}

}  // namespace ss4
