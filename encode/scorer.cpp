#include "encode/scorer.h"

#include <algorithm>
#include <cmath>

namespace ss4 {

const BlurTaps& GaussianTaps()
{
    static const BlurTaps taps = [] {
        BlurTaps t{};
        float sum = 0;
        for (int i = -BLUR_RADIUS; i <= BLUR_RADIUS; ++i) {
            t[i + BLUR_RADIUS] = std::exp(-0.5f * static_cast<float>(i * i));
            sum += t[i + BLUR_RADIUS];
        }
        for (float& v : t) v /= sum;
        return t;
    }();
    return taps;
}

namespace {

// One pass along a line of n pixels, step floats apart, into out (packed).
void BlurLine(const float* in, std::size_t step, float* out, int n)
{
    const BlurTaps& taps = GaussianTaps();
    for (int i = 0; i < n; ++i) {
        float r = 0, g = 0, b = 0;
        for (int k = -BLUR_RADIUS; k <= BLUR_RADIUS; ++k) {
            const int j = std::clamp(i + k, 0, n - 1);
            const float* p = in + step * j;
            const float w = taps[k + BLUR_RADIUS];
            r += w * p[0];
            g += w * p[1];
            b += w * p[2];
        }
        float* o = out + 3 * static_cast<std::size_t>(i);
        o[0] = r;
        o[1] = g;
        o[2] = b;
    }
}

}  // namespace

void BlurLinear(std::vector<float>& pixels, int width, int height)
{
    if (width <= 0 || height <= 0) return;
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    std::vector<float> line(stride > static_cast<std::size_t>(height) * 3 ? stride : static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        float* row = pixels.data() + stride * y;
        BlurLine(row, 3, line.data(), width);
        std::copy(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(stride), row);
    }
    // The vertical pass goes row by row over whole rows, which the compiler vectorises.
    const BlurTaps& taps = GaussianTaps();
    std::vector<float> out(pixels.size());
    for (int y = 0; y < height; ++y) {
        float* o = out.data() + stride * y;
        for (int k = -BLUR_RADIUS; k <= BLUR_RADIUS; ++k) {
            const float* in = pixels.data() + stride * std::clamp(y + k, 0, height - 1);
            const float w = taps[k + BLUR_RADIUS];
            for (std::size_t i = 0; i < stride; ++i) o[i] += w * in[i];
        }
    }
    pixels.swap(out);
}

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

double ScreenScorer::ScoreBlurred(bool fast) const
{
    BlurLinear(work_, width_, height_);
    double sum = 0;
    for (std::size_t i = 0; i < sourceLab_.size(); ++i) {
        const float* p = work_.data() + 3 * i;
        const Oklab lab = fast ? FastOklabFromLinear(p[0], p[1], p[2]) : OklabFromLinear(p[0], p[1], p[2]);
        sum += Distance(lab, sourceLab_[i]);
    }
    return sourceLab_.empty() ? 0.0 : 100.0 * sum / static_cast<double>(sourceLab_.size());
}

double ScreenScorer::Score(const LinearImage& shown, bool fast) const
{
    work_ = shown.pixels;
    work_.resize(sourceLab_.size() * 3, 0.0f);
    return ScoreBlurred(fast);
}

double ScreenScorer::ScoreNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const
{
    work_.resize(sourceLab_.size() * 3);
    for (std::size_t i = 0; i < sourceLab_.size() && i < numbers.size(); ++i) {
        const LinearColour& c = colours[numbers[i] < colours.size() ? numbers[i] : 0];
        work_[3 * i] = c[0];
        work_[3 * i + 1] = c[1];
        work_[3 * i + 2] = c[2];
    }
    return ScoreBlurred(true);
}

}  // namespace ss4
