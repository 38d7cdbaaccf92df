// The table the encoder searches for, by what a viewer sees of it: better than the plain
// k-means table it starts from, a small kite's colours on a plain sky, and the black and
// white of a picture that has only specks of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "encode/encoder.h"
#include "encode/kmeans.h"
#include "encode/objective.h"
#include "encode/oklab.h"
#include "encode/palette.h"
#include "tests/encode/pictures.h"
#include "tests/encode/screens.h"

namespace ss4 {
namespace {

using test::EntriesInUse;
using test::ObjectiveOf;

// k-means over the picture's colours, each centre snapped to the nearest machine
// colour not yet taken: the table a plain quantiser gives.
std::vector<int> PlainKMeansTable(const LinearImage& picture)
{
    const auto& machine = MachineLab();
    std::vector<int> table;
    for (const WeightedColour& centre : Clusters(Histogram(picture, ByteColours(picture)), {}, CLUT_ENTRIES)) {
        int nearest = -1;
        for (int k = 0; k < PALETTE_ENTRIES; ++k) {
            if (std::find(table.begin(), table.end(), k) != table.end()) continue;
            if (nearest < 0 || DistanceSquared(centre.lab, machine[k]) < DistanceSquared(centre.lab, machine[nearest])) nearest = k;
        }
        table.push_back(nearest);
    }
    return table;
}

// A sky from deep blue at the top to pale at the horizon.
LinearImage Sky()
{
    LinearImage picture = CreateLinearImage(SCREEN_WIDTH, SCREEN_HEIGHT);
    for (int y = 0; y < picture.height; ++y) {
        const float t = static_cast<float>(y) / static_cast<float>(picture.height - 1);
        for (int x = 0; x < picture.width; ++x) {
            float* p = picture.Pixel(x, y);
            p[0] = 0.02f + 0.35f * t;
            p[1] = 0.08f + 0.45f * t;
            p[2] = 0.35f + 0.5f * t;
        }
    }
    return picture;
}

// A kite: a diamond of four colours, its centre at (x, y), reach pixels to each tip.
struct Kite {
    int x = 60, y = 60, reach = 8;
    static constexpr std::pair<const char*, LinearColour> COLOURS[] = {
        {"yellow", {0.9f, 0.8f, 0.02f}}, {"orange", {0.9f, 0.3f, 0.01f}}, {"red", {0.7f, 0.02f, 0.05f}}, {"green", {0.05f, 0.6f, 0.05f}}};
    // Which of the colours the pixel takes, or -1 off the kite.
    int ColourAt(int px, int py) const
    {
        const int dx = px - x, dy = py - y;
        if (std::abs(dx) + std::abs(dy) > reach) return -1;
        return (dy > 0 ? 2 : 0) + (dx > 0 ? 1 : 0);
    }
};

LinearImage KiteOnASky(const Kite& kite)
{
    LinearImage picture = Sky();
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (const int c = kite.ColourAt(x, y); c >= 0) std::copy_n(Kite::COLOURS[c].second.begin(), 3, picture.Pixel(x, y));
    return picture;
}

TEST(ColourSearch, TakesAClearShareOffThePlainKMeansTable)
{
    // A search worth its time takes a clear share off the objective of the table it
    // starts from. Each bound lies about midway between the search's share with every
    // stage on and with one of them left out: the far colours (photo-like 21 and 24),
    // the mixing rounds (photo-like 21, 24 and 34) or the swaps (photo-like 21 and 34,
    // the small kite).
    struct Case {
        const char* name;
        LinearImage picture;
        double bound;
    };
    const Case cases[] = {
        {"photo-like 21", test::PhotoLikePicture(21), 0.70},
        {"photo-like 24", test::PhotoLikePicture(24), 0.65},
        {"photo-like 34", test::PhotoLikePicture(34), 0.79},
        {"small kite on a sky", KiteOnASky(Kite{.reach = 5}), 0.85},
    };
    for (const auto& [name, picture, bound] : cases) {
        SCOPED_TRACE(name);
        const EncoderObjective objective(picture, 1.0);
        EncodeOptions plain;
        plain.fixedPalette = PlainKMeansTable(picture);
        const double searched = ObjectiveOf(objective, EncodeScreen(picture, EncodeOptions{}));
        const double kmeans = ObjectiveOf(objective, EncodeScreen(picture, plain));
        EXPECT_LE(searched, bound * kmeans) << searched << " against " << kmeans;
    }
}

// The OKLab distance x100 between the mean colours, in linear light, of the picture and
// of the screen over the pixels where pick holds.
template <typename Pick>
double MeanColourError(const LinearImage& picture, const EncodedScreen& screen, Pick pick)
{
    const std::vector<std::uint8_t> numbers = test::NumbersOf(screen);
    double source[3] = {0, 0, 0}, shown[3] = {0, 0, 0};
    int n = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (!pick(x, y)) continue;
            const LinearColour c = LinearOfPaletteEntry(screen.clut[numbers[static_cast<std::size_t>(y) * SCREEN_WIDTH + x]]);
            for (int k = 0; k < 3; ++k) {
                source[k] += picture.Pixel(x, y)[k];
                shown[k] += c[k];
            }
            ++n;
        }
    }
    const auto lab = [n](const double* sum) { return OklabFromLinear(sum[0] / n, sum[1] / n, sum[2] / n); };
    return 100 * Distance(lab(source), lab(shown));
}

TEST(ColourSearch, ASmallKiteOnAPlainSkyKeepsItsColours)
{
    // The kite is 0.3% of the picture, too little for a cluster of its own; the table
    // must still hold what mixes each of its colours, so that none drifts to the sky's.
    const Kite kite;
    const LinearImage picture = KiteOnASky(kite);
    const EncodedScreen screen = EncodeScreen(picture, EncodeOptions{});
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(Kite::COLOURS[c].first);
        EXPECT_LT(MeanColourError(picture, screen, [&](int x, int y) { return kite.ColourAt(x, y) == c; }), 7.0);
    }
}

TEST(ColourSearch, SpecksOfBlackAndWhiteKeepTheirEntries)
{
    // A dark photo-like picture with single pixels of pure black and pure white on a
    // grid, 1.3% of the pixels each. No trial misses one pixel much, but a viewer reads
    // the darkest and the lightest points of a picture as its black and white.
    LinearImage picture = test::PhotoLikePicture(1);
    for (float& v : picture.pixels) v = 0.05f + 0.5f * v;
    constexpr int STEP = 6;
    for (int y = 3; y < picture.height - 3; y += STEP) {
        for (int x = 5 + (y / STEP % 2) * STEP / 2; x < picture.width - 5; x += STEP) {
            float* p = picture.Pixel(x, y);
            std::fill(p, p + 3, static_cast<float>((x / STEP + y / STEP) % 2));
        }
    }
    const std::vector<int> used = EntriesInUse(EncodeScreen(picture, EncodeOptions{}));
    for (int entry : {0, PALETTE_ENTRIES - 1}) EXPECT_EQ(std::count(used.begin(), used.end(), entry), 1) << "machine colour " << entry;
}

}  // namespace
}  // namespace ss4
