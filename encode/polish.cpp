// A quadratic model of the blurred error proposes changes cheaply; each one is kept
// only when the exact measure over the pixels it reaches goes down. Where the picture is
// smooth the speckle a change adds or takes away counts too, as much as it is smooth.
#include "encode/polish.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "encode/blur.h"
#include "encode/dither.h"
#include "encode/tuning.h"

namespace ss4 {
using namespace tuning;
namespace {

constexpr int R = BLUR_RADIUS;
using Window = std::array<float, 2 * R + 1>;

// The 3x3 symmetric matrix J^T J, where J is OKLab's derivative at a linear colour:
// near that colour, squared OKLab distance is roughly d^T M d for a linear change d.
using Metric = std::array<float, 6>;  // xx, xy, xz, yy, yz, zz

Metric MetricAt(const float* linear)
{
    constexpr auto& M1 = LMS_FROM_LINEAR;
    constexpr auto& M2 = OKLAB_FROM_LMS;
    // The cube root's slope has no bound at black; a floor keeps the model usable
    // there, and every change is checked on the measure itself anyway.
    constexpr float FLOOR = 0.002f;
    float slope[3];
    for (int i = 0; i < 3; ++i) {
        const float lms = M1[i][0] * linear[0] + M1[i][1] * linear[1] + M1[i][2] * linear[2];
        const float root = FastCbrt(std::max(lms, FLOOR));
        slope[i] = 1.0f / (3.0f * root * root);
    }
    float J[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            J[r][c] = M2[r][0] * slope[0] * M1[0][c] + M2[r][1] * slope[1] * M1[1][c] + M2[r][2] * slope[2] * M1[2][c];
    const auto dot = [&J](int a, int b) { return J[0][a] * J[0][b] + J[1][a] * J[1][b] + J[2][a] * J[2][b]; };
    return {dot(0, 0), dot(0, 1), dot(0, 2), dot(1, 1), dot(1, 2), dot(2, 2)};
}

void Apply(const Metric& m, const float* v, float* out)
{
    out[0] = m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
    out[1] = m[1] * v[0] + m[3] * v[1] + m[4] * v[2];
    out[2] = m[2] * v[0] + m[4] * v[1] + m[5] * v[2];
}

// The weights with which pixel p reaches the blurred pixels p - R to p + R of a line
// of n, with the edge pixels repeated outwards as the blur does.
Window Reach(int p, int n)
{
    const BlurTaps& taps = GaussianTaps();
    Window reach{};
    for (int i = -R; i <= R; ++i) {
        const int x = p + i;
        if (x < 0 || x >= n) continue;
        for (int k = -R; k <= R; ++k) {
            if (std::clamp(x + k, 0, n - 1) == p) reach[i + R] += taps[k + R];
        }
    }
    return reach;
}

class PixelSearch {
public:
    PixelSearch(const LinearImage& picture, std::span<const Colour> byteColours, const WorkingPalette& palette,
                std::vector<std::uint8_t>& numbers, std::span<const float> smooth, ContrastSets* sets)
        : w_(picture.width), h_(picture.height), palette_(palette), numbers_(numbers), source_(picture.pixels),
          shown_(numbers.size() * 3)
    {
        const BlurTaps& taps = GaussianTaps();
        // The blur's autocorrelation: how a change at one pixel moves the gradient at another.
        for (int u = -2 * R; u <= 2 * R; ++u) {
            for (int i = -R; i <= R; ++i) {
                if (i + u >= -R && i + u <= R) correlation_[u + 2 * R] += taps[i + R] * taps[i + u + R];
            }
        }
        self_ = correlation_[std::size_t{2} * R] * correlation_[std::size_t{2} * R];

        BlurLinear(source_, w_, h_);
        for (std::size_t i = 0; i < numbers.size(); ++i) std::copy_n(palette.linear[numbers[i]].begin(), 3, &shown_[3 * i]);
        BlurLinear(shown_, w_, h_);
        const std::size_t n = numbers.size();
        sourceLab_.resize(n);
        shownLab_.resize(n);
        distance_.resize(n);
        metric_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const float* s = &source_[3 * i];
            sourceLab_[i] = FastOklabFromLinear(s[0], s[1], s[2]);
            shownLab_[i] = FastOklabFromLinear(shown_[3 * i], shown_[3 * i + 1], shown_[3 * i + 2]);
            distance_[i] = Distance(shownLab_[i], sourceLab_[i]);
            metric_[i] = MetricAt(s);
        }
        frozen_.resize(n);
        for (std::size_t i = 0; i < n; ++i) frozen_[i] = ExactNumber(palette, byteColours[i]) >= 0;
        // A pixel takes only the entries of its least-contrast set, as the diffusion does.
        allowed_.resize(n);
        std::optional<ContrastSets> own;
        if (sets == nullptr) sets = &own.emplace(palette, n);
        for (std::size_t i = 0; i < n; ++i) allowed_[i] = sets->Of(byteColours[i]);
        smooth_.assign(smooth.begin(), smooth.end());
        smooth_.resize(n, 0.0f);
        gradient_.resize(n * 3);
    }

    // One pass over every pixel; the number of pixels changed.
    int Pass()
    {
        // The gradient of the weighted squared error, afresh each pass; within a pass
        // it is updated as if the metric were the same around each change.
        for (std::size_t i = 0; i < numbers_.size(); ++i) {
            const float e[3] = {shown_[3 * i] - source_[3 * i], shown_[3 * i + 1] - source_[3 * i + 1],
                                shown_[3 * i + 2] - source_[3 * i + 2]};
            Apply(metric_[i], e, &gradient_[3 * i]);
        }
        BlurLinear(gradient_, w_, h_);

        int changed = 0;
        for (int y = 0; y < h_; ++y) {
            reachY_ = Reach(y, h_);
            for (int x = 0; x < w_; ++x) {
                const std::size_t p = static_cast<std::size_t>(y) * w_ + x;
                if (frozen_[p]) continue;
                const int proposal = Propose(p);
                if (proposal >= 0 && TryChange(x, y, proposal)) ++changed;
            }
        }
        return changed;
    }

private:
    // The change from the current colour of pixel p to colour number k, in linear light.
    std::array<float, 3> Step(std::size_t p, int k) const
    {
        const LinearColour& from = palette_.linear[numbers_[p]];
        const LinearColour& to = palette_.linear[k];
        return {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    }

    // The colour the model expects to lower the error most, or -1.
    int Propose(std::size_t p) const
    {
        const float* g = &gradient_[3 * p];
        int best = -1;
        float bestGain = -1e-7f;
        for (int k = 0; k < palette_.count; ++k) {
            if (k == numbers_[p] || (allowed_[p] >> k & 1u) == 0) continue;
            const auto a = Step(p, k);
            float ma[3];
            Apply(metric_[p], a.data(), ma);
            const float predicted =
                2 * (a[0] * g[0] + a[1] * g[1] + a[2] * g[2]) + self_ * (a[0] * ma[0] + a[1] * ma[1] + a[2] * ma[2]);
            if (predicted < bestGain) {
                bestGain = predicted;
                best = k;
            }
        }
        return best;
    }

    // Calls f(q, weight, i, j) for the blurred pixels q that pixel (x, y) reaches.
    template <typename F>
    void ForReach(int x, int y, const Window& reachX, F f) const
    {
        for (int j = -R; j <= R; ++j) {
            const int yy = y + j;
            if (yy < 0 || yy >= h_) continue;
            for (int i = -R; i <= R; ++i) {
                const int xx = x + i;
                if (xx < 0 || xx >= w_) continue;
                f(static_cast<std::size_t>(yy) * w_ + xx, reachX[i + R] * reachY_[j + R], i + R, j + R);
            }
        }
    }

    // Makes the change if the measure over the pixels it reaches falls, with the
    // speckle of the flat ones among them.
    bool TryChange(int x, int y, int k)
    {
        const std::size_t p = static_cast<std::size_t>(y) * w_ + x;
        const auto a = Step(p, k);
        const Window reachX = Reach(x, w_);
        float newDistance[2 * R + 1][2 * R + 1];
        Oklab newLab[2 * R + 1][2 * R + 1];
        float delta = 0, speckle = 0;
        ForReach(x, y, reachX, [&](std::size_t q, float weight, int i, int j) {
            const float* b = &shown_[3 * q];
            const Oklab lab = FastOklabFromLinear(b[0] + weight * a[0], b[1] + weight * a[1], b[2] + weight * a[2]);
            newLab[j][i] = lab;
            newDistance[j][i] = Distance(lab, sourceLab_[q]);
            delta += newDistance[j][i] - distance_[q];
            if (smooth_[q] > 0) {
                const Oklab& own = palette_.lab[numbers_[q]];
                speckle += smooth_[q] * (Distance(q == p ? palette_.lab[k] : own, lab) - Distance(own, shownLab_[q]));
            }
        });
        if (!(delta + SPECKLE_WEIGHT * speckle < 0)) return false;

        numbers_[p] = static_cast<std::uint8_t>(k);
        ForReach(x, y, reachX, [&](std::size_t q, float weight, int i, int j) {
            for (int c = 0; c < 3; ++c) shown_[3 * q + c] += weight * a[c];
            distance_[q] = newDistance[j][i];
            shownLab_[q] = newLab[j][i];
        });
        float ma[3];
        Apply(metric_[p], a.data(), ma);
        for (int j = -2 * R; j <= 2 * R; ++j) {
            const int yy = y + j;
            if (yy < 0 || yy >= h_) continue;
            for (int i = -2 * R; i <= 2 * R; ++i) {
                const int xx = x + i;
                if (xx < 0 || xx >= w_) continue;
                const float c2 = correlation_[i + 2 * R] * correlation_[j + 2 * R];
                float* g = &gradient_[(static_cast<std::size_t>(yy) * w_ + xx) * 3];
                for (int c = 0; c < 3; ++c) g[c] += c2 * ma[c];
            }
        }
        return true;
    }

    int w_, h_;
    const WorkingPalette& palette_;
    std::vector<std::uint8_t>& numbers_;
    std::vector<float> source_;  // blurred
    std::vector<float> shown_;   // blurred, kept up to date with every change
    std::vector<Oklab> sourceLab_;
    std::vector<Oklab> shownLab_;  // of shown_
    std::vector<float> distance_;  // per pixel, between the two blurred pictures
    std::vector<Metric> metric_;
    std::vector<bool> frozen_;
    std::vector<float> smooth_;
    std::vector<std::uint16_t> allowed_;
    std::vector<float> gradient_;
    std::array<float, 4 * R + 1> correlation_{};
    float self_ = 0;
    Window reachY_{};
};

}  // namespace

void PolishNumbers(const LinearImage& picture, std::span<const Colour> byteColours, const WorkingPalette& palette,
                   std::vector<std::uint8_t>& numbers, int passes, std::span<const float> smooth, ContrastSets* sets)
{
    const std::size_t n = static_cast<std::size_t>(std::max(picture.width, 0)) * std::max(picture.height, 0);
    if (palette.count < 2 || numbers.size() != n || n == 0 || byteColours.size() != n) return;
    PixelSearch search(picture, byteColours, palette, numbers, smooth, sets);
    for (int pass = 0; pass < passes; ++pass) {
        if (search.Pass() == 0) break;
    }
}

}  // namespace ss4
