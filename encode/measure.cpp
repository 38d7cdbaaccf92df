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

std::vector<float> LocalDeviation(std::span<const float> lightness, int width, int height)
{
    std::vector<float> out(lightness.size());
    if (width <= 0 || height <= 0 || lightness.size() != static_cast<std::size_t>(width) * height) return out;
    // Sums of the values and their squares over three columns, then over three rows, in
    // double: the one-pass variance loses the small spreads of smooth areas in float.
    std::vector<double> rowSum(lightness.size()), rowSquares(lightness.size());
    for (int y = 0; y < height; ++y) {
        const float* row = lightness.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const float a = row[std::max(x - 1, 0)], b = row[x], c = row[std::min(x + 1, width - 1)];
            rowSum[static_cast<std::size_t>(y) * width + x] = a + b + c;
            rowSquares[static_cast<std::size_t>(y) * width + x] = double{a} * a + double{b} * b + double{c} * c;
        }
    }
    for (int y = 0; y < height; ++y) {
        const std::size_t up = static_cast<std::size_t>(std::max(y - 1, 0)) * width;
        const std::size_t at = static_cast<std::size_t>(y) * width;
        const std::size_t down = static_cast<std::size_t>(std::min(y + 1, height - 1)) * width;
        for (int x = 0; x < width; ++x) {
            const double sum = rowSum[up + x] + rowSum[at + x] + rowSum[down + x];
            const double squares = rowSquares[up + x] + rowSquares[at + x] + rowSquares[down + x];
            const double mean = sum / 9;
            out[at + x] = static_cast<float>(std::sqrt(std::max(squares / 9 - mean * mean, 0.0)));
        }
    }
    return out;
}

namespace {

std::vector<float> LocalLightnessSpread(const LinearImage& image)
{
    std::vector<float> lightness(static_cast<std::size_t>(image.width) * image.height);
    for (std::size_t i = 0; i < lightness.size(); ++i) {
        const float* p = image.pixels.data() + 3 * i;
        lightness[i] = OklabFromLinear(p[0], p[1], p[2]).L;
    }
    return LocalDeviation(lightness, image.width, image.height);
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
