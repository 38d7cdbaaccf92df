#include "encode/measure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "encode/oklab.h"
#include "encode/resample.h"
#include "encode/scorer.h"

namespace ss4 {

double MeasureScreenError(const LinearImage& source, const Picture& shown)
{
    if (source.Empty() || shown.Empty()) return std::numeric_limits<double>::infinity();
    const ScreenScorer scorer(ScreenSized(source));
    return scorer.Score(ScreenSized(LinearFromPicture(shown)), false);
}

namespace {

// The standard deviation of OKLab lightness over each pixel's 3x3 neighbourhood, the
// image's edge pixels repeated outwards.
std::vector<float> LocalLightnessSpread(const LinearImage& image)
{
    const int w = image.width, h = image.height;
    std::vector<float> lightness(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < lightness.size(); ++i) {
        const float* p = image.pixels.data() + 3 * i;
        lightness[i] = OklabFromLinear(p[0], p[1], p[2]).L;
    }
    std::vector<float> spread(lightness.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float values[9];
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    values[n++] = lightness[static_cast<std::size_t>(std::clamp(y + dy, 0, h - 1)) * w +
                                            std::clamp(x + dx, 0, w - 1)];
            // Two passes: the one-pass formula loses the small spreads of smooth areas.
            double mean = 0;
            for (float v : values) mean += v;
            mean /= 9;
            double variance = 0;
            for (float v : values) variance += (v - mean) * (v - mean);
            spread[static_cast<std::size_t>(y) * w + x] = static_cast<float>(std::sqrt(variance / 9));
        }
    }
    return spread;
}

}  // namespace

double MeasureAddedTexture(const LinearImage& source, const LinearImage& shown, const ScreenRect& region)
{
    if (source.Empty() || shown.Empty()) return std::numeric_limits<double>::infinity();
    const int x0 = std::max(region.x, 0), y0 = std::max(region.y, 0);
    const int x1 = static_cast<int>(std::min<long long>(static_cast<long long>(region.x) + region.width, SCREEN_WIDTH));
    const int y1 = static_cast<int>(std::min<long long>(static_cast<long long>(region.y) + region.height, SCREEN_HEIGHT));
    if (x0 >= x1 || y0 >= y1) return std::numeric_limits<double>::infinity();
    const std::vector<float> reference = LocalLightnessSpread(ScreenSized(source));
    const std::vector<float> screen = LocalLightnessSpread(ScreenSized(shown));
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * SCREEN_WIDTH + x;
            sum += std::max(screen[i] - reference[i], 0.0f);
        }
    }
    return 100.0 * sum / (static_cast<double>(x1 - x0) * (y1 - y0));
}

double MeasureAddedTexture(const LinearImage& source, const LinearImage& shown)
{
    return MeasureAddedTexture(source, shown, {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT});
}

double MeasureAddedTexture(const LinearImage& source, const Picture& shown, const ScreenRect& region)
{
    if (shown.Empty()) return std::numeric_limits<double>::infinity();
    return MeasureAddedTexture(source, LinearFromPicture(shown), region);
}

double MeasureAddedTexture(const LinearImage& source, const Picture& shown)
{
    return MeasureAddedTexture(source, shown, {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT});
}

LinearImage ScreenSized(const LinearImage& image)
{
    return image.width == SCREEN_WIDTH && image.height == SCREEN_HEIGHT ? image
                                                                        : AreaAverage(image, SCREEN_WIDTH, SCREEN_HEIGHT);
}

}  // namespace ss4
