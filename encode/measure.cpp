#include "encode/measure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "encode/gaussian_filter.h"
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

// The screen pixels of region, or nothing when none is on the screen.
std::optional<ScreenRect> OnScreen(const ScreenRect& region)
{
    const int x0 = std::max(region.x, 0), y0 = std::max(region.y, 0);
    const int x1 = static_cast<int>(std::min<long long>(static_cast<long long>(region.x) + region.width, SCREEN_WIDTH));
    const int y1 = static_cast<int>(std::min<long long>(static_cast<long long>(region.y) + region.height, SCREEN_HEIGHT));
    if (x0 >= x1 || y0 >= y1) return std::nullopt;
    return ScreenRect{x0, y0, x1 - x0, y1 - y0};
}

float Chroma(const Oklab& c) { return std::hypot(c.a, c.b); }

}  // namespace

double MeasureAddedTexture(const LinearImage& source, const LinearImage& shown, const ScreenRect& region)
{
    const std::optional<ScreenRect> r = OnScreen(region);
    if (source.Empty() || shown.Empty() || !r) return std::numeric_limits<double>::infinity();
    const int x0 = r->x, y0 = r->y, x1 = r->x + r->width, y1 = r->y + r->height;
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
    return MeasureAddedTexture(source, shown, WHOLE_SCREEN);
}

double MeasureAddedTexture(const LinearImage& source, const Picture& shown, const ScreenRect& region)
{
    if (shown.Empty()) return std::numeric_limits<double>::infinity();
    return MeasureAddedTexture(source, LinearFromPicture(shown), region);
}

double MeasureAddedTexture(const LinearImage& source, const Picture& shown)
{
    return MeasureAddedTexture(source, shown, WHOLE_SCREEN);
}

std::vector<LinearColour> BlockMeans(const LinearImage& image, int blockSize)
{
    if (image.Empty() || blockSize < 1) return {};
    const int across = (image.width + blockSize - 1) / blockSize;
    const int down = (image.height + blockSize - 1) / blockSize;
    // In double: a block holds hundreds of pixels.
    std::vector<std::array<double, 3>> sums(static_cast<std::size_t>(across) * down);
    std::vector<int> counts(sums.size());
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::size_t block = static_cast<std::size_t>(y / blockSize) * across + x / blockSize;
            const float* p = image.Pixel(x, y);
            for (int c = 0; c < 3; ++c) sums[block][c] += p[c];
            ++counts[block];
        }
    }
    std::vector<LinearColour> means(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i) {
        for (int c = 0; c < 3; ++c) means[i][c] = static_cast<float>(sums[i][c] / counts[i]);
    }
    return means;
}

std::vector<float> BlockColourDistances(const LinearImage& a, const LinearImage& b, int blockSize)
{
    if (a.Empty() || b.Empty() || a.width != b.width || a.height != b.height || blockSize < 1) return {};
    const std::vector<LinearColour> meansA = BlockMeans(a, blockSize), meansB = BlockMeans(b, blockSize);
    std::vector<float> distances(meansA.size());
    for (std::size_t i = 0; i < meansA.size(); ++i) {
        const LinearColour& p = meansA[i];
        const LinearColour& q = meansB[i];
        distances[i] = 100 * Distance(OklabFromLinear(p[0], p[1], p[2]), OklabFromLinear(q[0], q[1], q[2]));
    }
    return distances;
}

double Percentile95(std::vector<float> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double at = 0.95 * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

BlockColourError MeasureBlockColourError(const LinearImage& source, const LinearImage& shown)
{
    constexpr double FAR = std::numeric_limits<double>::infinity();
    if (source.Empty() || shown.Empty()) return {FAR, FAR};
    const std::vector<float> distances = BlockColourDistances(ScreenSized(source), ScreenSized(shown));
    return {Percentile95(distances), *std::max_element(distances.begin(), distances.end())};
}

BlockColourError MeasureBlockColourError(const LinearImage& source, const Picture& shown)
{
    constexpr double FAR = std::numeric_limits<double>::infinity();
    if (shown.Empty()) return {FAR, FAR};
    return MeasureBlockColourError(source, LinearFromPicture(shown));
}

double MeasureSaturatedSpecks(const LinearImage& source, const LinearImage& shown, const ScreenRect& region)
{
    const std::optional<ScreenRect> r = OnScreen(region);
    if (source.Empty() || shown.Empty() || !r) return std::numeric_limits<double>::infinity();
    const LinearImage blurred = GaussianBlurred(ScreenSized(source), SPECK_SIGMA);
    const LinearImage screen = ScreenSized(shown);
    int specks = 0;
    for (int y = r->y; y < r->y + r->height; ++y) {
        for (int x = r->x; x < r->x + r->width; ++x) {
            const float* s = blurred.Pixel(x, y);
            const float* p = screen.Pixel(x, y);
            const Oklab around = OklabFromLinear(s[0], s[1], s[2]);
            const Oklab pixel = OklabFromLinear(p[0], p[1], p[2]);
            specks += Distance(pixel, around) > SPECK_DISTANCE && Chroma(pixel) > Chroma(around) + SPECK_CHROMA;
        }
    }
    return 100.0 * specks / (static_cast<double>(r->width) * r->height);
}

double MeasureSaturatedSpecks(const LinearImage& source, const Picture& shown, const ScreenRect& region)
{
    if (shown.Empty()) return std::numeric_limits<double>::infinity();
    return MeasureSaturatedSpecks(source, LinearFromPicture(shown), region);
}

LinearImage ScreenSized(const LinearImage& image)
{
    return image.width == SCREEN_WIDTH && image.height == SCREEN_HEIGHT ? image
                                                                        : AreaAverage(image, SCREEN_WIDTH, SCREEN_HEIGHT);
}

}  // namespace ss4
