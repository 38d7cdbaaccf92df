// Auto as the objective judges it: over one table, the screen it picks is no worse than
// any single method's, and its pixel search takes it below the best of them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "encode/encoder.h"
#include "encode/objective.h"
#include "tests/encode/pictures.h"
#include "tests/encode/screens.h"

namespace ss4 {
namespace {

using test::ObjectiveOf;

constexpr Dither SINGLE_METHODS[] = {Dither::None,   Dither::FloydSteinberg, Dither::Atkinson, Dither::SierraLite,
                                     Dither::Jarvis, Dither::Bayer4,         Dither::Bayer8,   Dither::Pattern};

// A dusk sky: navy through pink to orange, with a faint ripple, where two diffusion
// methods come within a fraction of a percent of each other.
LinearImage DuskSky()
{
    LinearImage picture = CreateLinearImage(SCREEN_WIDTH, SCREEN_HEIGHT);
    constexpr LinearColour NAVY = {0.01f, 0.02f, 0.12f}, PINK = {0.8f, 0.35f, 0.45f}, ORANGE = {0.9f, 0.45f, 0.08f};
    for (int y = 0; y < picture.height; ++y) {
        const float t = static_cast<float>(y) / static_cast<float>(picture.height - 1);
        for (int x = 0; x < picture.width; ++x) {
            float* p = picture.Pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                p[c] = t < 0.6f ? NAVY[c] + (PINK[c] - NAVY[c]) * t / 0.6f : PINK[c] + (ORANGE[c] - PINK[c]) * (t - 0.6f) / 0.4f;
            }
            p[0] += 0.02f * std::sin(0.05f * static_cast<float>(x));
        }
    }
    return picture;
}

struct Scores {
    double autoScore = 0;
    double bestSingle = std::numeric_limits<double>::infinity();
    Dither best = Dither::None;
};

// Auto and every single method over one fixed table, so that what is judged is the
// choice of pixels alone.
Scores ScoresOnOneTable(const LinearImage& picture, const std::vector<int>& table)
{
    const EncoderObjective objective(picture, 1.0);
    const auto options = [&table](Dither method) {
        EncodeOptions o;
        o.dither = method;
        o.fixedPalette = table;
        return o;
    };
    Scores scores;
    scores.autoScore = ObjectiveOf(objective, EncodeScreen(picture, options(Dither::Auto)));
    for (Dither method : SINGLE_METHODS) {
        const double score = ObjectiveOf(objective, EncodeScreen(picture, options(method)));
        if (score < scores.bestSingle) {
            scores.bestSingle = score;
            scores.best = method;
        }
    }
    return scores;
}

TEST(AutoChoice, IsNoWorseThanAnySingleMethodOnOneTable)
{
    // Auto ranks its methods by a cheaper score first; on a dusk sky, over its navies,
    // pinks and oranges, that rank and the whole objective part by a hair, and the
    // pixel search finds nothing to add.
    const Scores scores = ScoresOnOneTable(DuskSky(), {7, 9, 10, 15, 22, 45, 52, 60, 105, 106, 107, 112, 114, 115, 120, 122});
    EXPECT_LE(scores.autoScore, scores.bestSingle) << "best single method: " << NameOf(scores.best);
}

TEST(AutoChoice, ItsPixelSearchGoesBelowTheBestSingleMethod)
{
    // Over the table the photo-like picture was made with, the best single method is
    // pattern dithering, which the cheaper rank does not put first: the search still
    // takes Auto below it.
    const std::vector<std::uint8_t> made = MakePhotoLike(1);
    const Scores scores = ScoresOnOneTable(test::PhotoLikePicture(1), {made.begin() + CLUT_OFFSET, made.begin() + CLUT_OFFSET + CLUT_ENTRIES});
    EXPECT_LT(scores.autoScore, scores.bestSingle) << "best single method: " << NameOf(scores.best);
}

}  // namespace
}  // namespace ss4
