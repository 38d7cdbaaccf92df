#include "encode/kmeans.h"

#include <algorithm>
#include <array>
#include <limits>

#include "encode/palette.h"
#include "encode/tuning.h"

namespace ss4 {
namespace {

int NearestCentre(const std::vector<Oklab>& centres, const Oklab& lab)
{
    int best = 0;
    float bestDistance = std::numeric_limits<float>::max();
    for (std::size_t k = 0; k < centres.size(); ++k) {
        const float d = DistanceSquared(lab, centres[k]);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(k);
        }
    }
    return best;
}

}  // namespace

std::vector<WeightedColour> Histogram(const LinearImage& picture, std::span<const Colour> byteColours)
{
    constexpr int BINS = 32 * 32 * 32;
    std::vector<std::array<double, 4>> sums(BINS, {0, 0, 0, 0});
    for (std::size_t i = 0; i < byteColours.size(); ++i) {
        const Colour c = byteColours[i];
        const int bin = (RedOf(c) >> 3) << 10 | (GreenOf(c) >> 3) << 5 | (BlueOf(c) >> 3);
        const float* p = picture.pixels.data() + 3 * i;
        sums[bin][0] += p[0];
        sums[bin][1] += p[1];
        sums[bin][2] += p[2];
        sums[bin][3] += 1;
    }
    std::vector<WeightedColour> points;
    for (const auto& s : sums) {
        if (s[3] == 0) continue;
        const auto mean = [&s](int c) { return static_cast<float>(s[c] / s[3]); };
        points.push_back({OklabFromLinear(mean(0), mean(1), mean(2)), static_cast<float>(s[3])});
    }
    return points;
}

std::vector<WeightedColour> Clusters(const std::vector<WeightedColour>& points, std::span<const std::uint8_t> fixed, int wanted)
{
    const auto& machine = MachineLab();
    std::vector<Oklab> centres;
    for (std::uint8_t f : fixed) centres.push_back(machine[f]);
    const std::size_t first = centres.size();

    // Seeds: each next one where the weight times the squared distance to the
    // nearest centre so far is largest (a deterministic k-means++).
    std::vector<float> nearest(points.size(), std::numeric_limits<float>::max());
    if (centres.empty()) {
        double L = 0, a = 0, b = 0, total = 0;
        for (const WeightedColour& p : points) {
            L += p.lab.L * p.weight;
            a += p.lab.a * p.weight;
            b += p.lab.b * p.weight;
            total += p.weight;
        }
        const Oklab mean{static_cast<float>(L / total), static_cast<float>(a / total), static_cast<float>(b / total)};
        for (std::size_t i = 0; i < points.size(); ++i) nearest[i] = DistanceSquared(points[i].lab, mean);
    } else {
        for (std::size_t i = 0; i < points.size(); ++i) nearest[i] = DistanceSquared(points[i].lab, centres[NearestCentre(centres, points[i].lab)]);
    }
    for (int k = 0; k < wanted; ++k) {
        std::size_t pick = 0;
        float bestScore = -1;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const float score = points[i].weight * nearest[i];
            if (score > bestScore) {
                bestScore = score;
                pick = i;
            }
        }
        centres.push_back(points[pick].lab);
        for (std::size_t i = 0; i < points.size(); ++i) nearest[i] = std::min(nearest[i], DistanceSquared(points[i].lab, points[pick].lab));
    }

    std::vector<double> sums(centres.size() * 4);
    for (int iteration = 0; iteration < tuning::KMEANS_ITERATIONS; ++iteration) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (const WeightedColour& p : points) {
            const auto k = static_cast<std::size_t>(NearestCentre(centres, p.lab));
            sums[4 * k] += p.lab.L * p.weight;
            sums[4 * k + 1] += p.lab.a * p.weight;
            sums[4 * k + 2] += p.lab.b * p.weight;
            sums[4 * k + 3] += p.weight;
        }
        for (std::size_t k = first; k < centres.size(); ++k) {
            const double wsum = sums[4 * k + 3];
            if (wsum > 0) {
                centres[k] = {static_cast<float>(sums[4 * k] / wsum), static_cast<float>(sums[4 * k + 1] / wsum),
                              static_cast<float>(sums[4 * k + 2] / wsum)};
            }
        }
    }
    std::vector<WeightedColour> moving;
    for (std::size_t k = first; k < centres.size(); ++k) moving.push_back({centres[k], static_cast<float>(sums[4 * k + 3])});
    std::stable_sort(moving.begin(), moving.end(), [](const WeightedColour& a, const WeightedColour& b) { return a.weight > b.weight; });
    return moving;
}

}  // namespace ss4
