#include "encode/gaussian_filter.h"

#include <algorithm>
#include <cmath>

namespace ss4 {

GaussianKernel MakeGaussianKernel(double sigma, int maxRadius)
{
    GaussianKernel kernel;
    kernel.radius = sigma > 0 ? std::clamp(static_cast<int>(std::ceil(3 * sigma)), 0, std::max(0, maxRadius)) : 0;
    kernel.taps.resize(static_cast<std::size_t>(kernel.radius) + 1);
    double sum = 0;
    for (int k = 0; k <= kernel.radius; ++k) {
        const double t = std::exp(-0.5 * k * k / (sigma * sigma));
        kernel.taps[k] = static_cast<float>(t);
        sum += k == 0 ? t : 2 * t;
    }
    for (float& t : kernel.taps) t = static_cast<float>(t / sum);
    return kernel;
}

GaussianKernel MakeBoxGaussianKernel(double sigma, int radius)
{
    radius = std::max(radius, 0);
    std::vector<double> taps(static_cast<std::size_t>(radius) + 1);
    // The integral over [k - 1/2, k + 1/2] of a unit Gaussian, by differences of erf.
    const double scale = 1 / (std::max(sigma, 1e-6) * std::sqrt(2.0));
    double sum = 0;
    for (int k = 0; k <= radius; ++k) {
        taps[k] = 0.5 * (std::erf((k + 0.5) * scale) - std::erf((k - 0.5) * scale));
        sum += k == 0 ? taps[k] : 2 * taps[k];
    }
    GaussianKernel kernel;
    kernel.radius = radius;
    while (kernel.radius > 0 && taps[kernel.radius] / sum < 1e-9) --kernel.radius;
    for (int k = 0; k <= kernel.radius; ++k) kernel.taps.push_back(static_cast<float>(taps[k] / sum));
    return kernel;
}

namespace {

// The sample a filter reads at index i of a line of n, i perhaps beyond either end.
int EdgeIndex(int i, int n, FilterEdge edge)
{
    if (i >= 0 && i < n) return i;
    if (edge == FilterEdge::Repeat) return std::clamp(i, 0, n - 1);
    // The mirrored line repeats every 2n samples: a b c d d c b a.
    const int period = 2 * n;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - 1 - i;
}

}  // namespace

void AddFilteredPlane(const float* in, int width, int height, const GaussianKernel& kernel, float weight,
                      float* out, FilterEdge edge)
{
    if (width <= 0 || height <= 0) return;
    const int r = kernel.radius;
    const auto w = static_cast<std::size_t>(width);
    const float* taps = kernel.taps.data();
    // Rows first, each copied with its edges filled in so that the inner loops run over
    // contiguous floats without a bound check and vectorise.
    std::vector<float> across(w * static_cast<std::size_t>(height));
    std::vector<float> padded(w + 2 * static_cast<std::size_t>(r));
    for (int y = 0; y < height; ++y) {
        const float* row = in + w * y;
        for (int k = 1; k <= r; ++k) {
            padded[r - k] = row[EdgeIndex(-k, width, edge)];
            padded[r + w - 1 + k] = row[EdgeIndex(width - 1 + k, width, edge)];
        }
        std::copy_n(row, w, padded.begin() + r);
        float* o = across.data() + w * y;
        const float* centre = padded.data() + r;
        for (std::size_t i = 0; i < w; ++i) o[i] = taps[0] * centre[i];
        for (int k = 1; k <= r; ++k) {
            const float t = taps[k];
            const float* left = centre - k;
            const float* right = centre + k;
            for (std::size_t i = 0; i < w; ++i) o[i] += t * (left[i] + right[i]);
        }
    }
    for (int y = 0; y < height; ++y) {
        float* o = out + w * y;
        const float* mid = across.data() + w * y;
        const float t0 = weight * taps[0];
        for (std::size_t i = 0; i < w; ++i) o[i] += t0 * mid[i];
        for (int k = 1; k <= r; ++k) {
            const float t = weight * taps[k];
            const float* up = across.data() + w * EdgeIndex(y - k, height, edge);
            const float* down = across.data() + w * EdgeIndex(y + k, height, edge);
            for (std::size_t i = 0; i < w; ++i) o[i] += t * (up[i] + down[i]);
        }
    }
}

LinearImage GaussianBlurred(const LinearImage& image, double sigma)
{
    if (image.Empty()) return image;
    const GaussianKernel kernel = MakeGaussianKernel(sigma, std::max(image.width, image.height));
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    std::vector<float> plane(n), filtered(n);
    LinearImage blurred = image;
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < n; ++i) plane[i] = image.pixels[3 * i + c];
        std::fill(filtered.begin(), filtered.end(), 0.0f);
        AddFilteredPlane(plane.data(), image.width, image.height, kernel, 1.0f, filtered.data());
        for (std::size_t i = 0; i < n; ++i) blurred.pixels[3 * i + c] = filtered[i];
    }
    return blurred;
}

}  // namespace ss4
