// The measures: zero for a screen's own picture, the same at both zooms, ordered as the
// eye would order results, and Auto's result well below a naive one; added texture
// counting only the lightness detail a screen adds, over the screen or a region.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "encode/encoder.h"
#include "encode/measure.h"
#include "encode/oklab.h"
#include "encode/scorer.h"
#include "tests/encode/pictures.h"

namespace ss4 {
namespace {

using test::Rendered;

TEST(MeasureScreenError, AScreensOwnPictureScoresZeroAtEitherZoom)
{
    for (const auto& screen : {MakeTestCard(), MakePhotoLike(1), MakeNoise(2)}) {
        const LinearImage source = test::LinearOfScreen(screen);
        EXPECT_NEAR(MeasureScreenError(source, Rendered(screen, 1)), 0.0, 1e-3);
        EXPECT_NEAR(MeasureScreenError(source, Rendered(screen, 2)), 0.0, 1e-3);
        // A larger source is stretched to the screen by exact block means first.
        EXPECT_NEAR(MeasureScreenError(test::LinearOfScreen(screen, 2), Rendered(screen, 1)), 0.0, 1e-3);
    }
}

TEST(MeasureScreenError, IsTheMeanOklabDistanceTimes100)
{
    // Flat pictures: the blur changes nothing, so the measure is one OKLab distance.
    const LinearColour grey = LinearOfPaletteEntry(15);
    const LinearImage source = CreateLinearImage(256, 192, grey);
    Picture white = CreatePicture(1);
    std::fill(white.pixels.begin(), white.pixels.end(), 255);
    const Oklab a = OklabFromLinear(grey[0], grey[1], grey[2]);
    EXPECT_NEAR(MeasureScreenError(source, white), 100 * Distance(a, OklabFromLinear(1, 1, 1)), 1e-3);
}

TEST(MeasureScreenError, BlursBeforeComparing)
{
    // A fine black and white checkerboard is, blurred, close to the grey of half the
    // light; a flat grey of that light scores far better against it than flat black.
    LinearImage source = CreateLinearImage(256, 192, {0.5f, 0.5f, 0.5f});
    Picture checker = CreatePicture(1);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x)
            if ((x + y) % 2 == 0) std::fill_n(checker.Row(y) + std::ptrdiff_t{3} * x, 3, 255);
    const double checkerboard = MeasureScreenError(source, checker);
    EXPECT_LT(checkerboard, 1.0);
    EXPECT_GT(MeasureScreenError(source, CreatePicture(1)), 30.0);
}

TEST(MeasureScreenError, AutoBeatsNearestColourByFar)
{
    const LinearImage picture = test::PhotoLikePicture(12);
    EncodeOptions automatic;
    EncodeOptions nearest;
    nearest.dither = Dither::None;
    const double ours = MeasureScreenError(picture, Rendered(EncodeScreen(picture, automatic).bytes, 1));
    const double plain = MeasureScreenError(picture, Rendered(EncodeScreen(picture, nearest).bytes, 1));
    EXPECT_LT(ours, 0.75 * plain);
}

TEST(MeasureScreenError, NothingToCompareIsInfinitelyFar)
{
    EXPECT_TRUE(std::isinf(MeasureScreenError(LinearImage{}, CreatePicture(1))));
    EXPECT_TRUE(std::isinf(MeasureScreenError(CreateLinearImage(4, 4), Picture{})));
}

// A fine pattern of two colours, a checkerboard, over a whole screen's picture.
LinearImage Checker(LinearColour a, LinearColour b)
{
    LinearImage picture = CreateLinearImage(256, 192);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x) {
            const LinearColour& c = (x + y) % 2 == 0 ? a : b;
            std::copy(c.begin(), c.end(), picture.Pixel(x, y));
        }
    return picture;
}

// Every 3x3 neighbourhood of a checkerboard, repeated edges included, holds five of one
// colour and four of the other: a lightness spread of sqrt(20)/9 of the two's difference.
double CheckerTexture(LinearColour a, LinearColour b)
{
    const double dL = OklabFromLinear(a[0], a[1], a[2]).L - OklabFromLinear(b[0], b[1], b[2]).L;
    return 100 * std::sqrt(20.0) / 9 * std::abs(dL);
}

TEST(MeasureAddedTexture, IsTheMeanLightnessSpreadTheScreenAdds)
{
    const LinearColour black = {0, 0, 0}, white = {1, 1, 1}, grey = {0.3f, 0.3f, 0.3f};
    const LinearColour dark = {0.2f, 0.2f, 0.2f}, light = {0.4f, 0.4f, 0.4f};
    const LinearImage flat = CreateLinearImage(256, 192, grey);
    struct Case {
        const char* name;
        LinearImage reference;
        LinearImage shown;
        double expected;
    };
    const Case cases[] = {
        {"flat reference, black and white checker", flat, Checker(black, white), CheckerTexture(black, white)},
        {"flat reference, a gentler checker", flat, Checker(dark, light), CheckerTexture(dark, light)},
        {"a flat screen of another colour adds none", flat, CreateLinearImage(256, 192, {0.8f, 0.1f, 0.1f}), 0},
        // Texture the screen loses is not texture it adds.
        {"textured reference, flat screen", Checker(black, white), flat, 0},
        {"textured reference, a gentler copy", Checker(black, white), Checker(dark, light), 0},
        {"textured reference, a harsher copy", Checker(dark, light), Checker(black, white),
         CheckerTexture(black, white) - CheckerTexture(dark, light)},
        // Colour alone is no texture: red beside a green of the same lightness.
        {"a checker of one lightness", flat, Checker({0.6f, 0, 0}, {0, 0.228414f, 0}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(MeasureAddedTexture(c.reference, c.shown), c.expected, 1e-3);
    }
    EXPECT_GT(CheckerTexture(black, white), 3 * CheckerTexture(dark, light));
}

TEST(MeasureAddedTexture, AScreenThatKeepsItsSourcesTextureAddsNone)
{
    for (const auto& screen : {MakeTestCard(), MakePhotoLike(1), MakeNoise(2)}) {
        const LinearImage source = test::LinearOfScreen(screen);
        EXPECT_GT(MeasureAddedTexture(CreateLinearImage(256, 192, {0.5f, 0.5f, 0.5f}), Rendered(screen, 1)), 1.0);
        EXPECT_NEAR(MeasureAddedTexture(source, Rendered(screen, 1)), 0.0, 1e-4);
        EXPECT_NEAR(MeasureAddedTexture(source, Rendered(screen, 2)), 0.0, 1e-4);
        EXPECT_NEAR(MeasureAddedTexture(test::LinearOfScreen(screen, 2), Rendered(screen, 1)), 0.0, 1e-4);
    }
}

TEST(MeasureAddedTexture, ARegionCountsOnlyItsOwnPixels)
{
    // A flat reference; the screen is flat on the left and a checker from column 128.
    const LinearColour grey = {0.3f, 0.3f, 0.3f};
    const LinearImage flat = CreateLinearImage(256, 192, grey);
    LinearImage shown = Checker({0, 0, 0}, {1, 1, 1});
    for (int y = 0; y < 192; ++y) std::fill_n(shown.Pixel(0, y), 3 * 128, grey[0]);
    const double full = CheckerTexture({0, 0, 0}, {1, 1, 1});
    EXPECT_NEAR(MeasureAddedTexture(flat, shown, {0, 0, 127, 192}), 0.0, 1e-4);
    EXPECT_NEAR(MeasureAddedTexture(flat, shown, {129, 40, 60, 50}), full, 1e-3);
    // The flat side's last column sees the checker, so the whole lies a little above half.
    const double whole = MeasureAddedTexture(flat, shown);
    EXPECT_GT(whole, 0.5 * full);
    EXPECT_LT(whole, 0.52 * full);
    EXPECT_NEAR(MeasureAddedTexture(flat, shown, {0, 0, 256, 192}), whole, 1e-9);
    // Clipped to the screen: the part outside counts for nothing.
    EXPECT_NEAR(MeasureAddedTexture(flat, shown, {200, -50, 1000, 1000}), full, 1e-3);
    const ScreenRect nowhere[] = {{256, 0, 10, 10}, {0, 0, 0, 192}, {10, 10, -5, 5}, {-20, -20, 20, 20}};
    for (const ScreenRect& r : nowhere) EXPECT_TRUE(std::isinf(MeasureAddedTexture(flat, shown, r)));
}

TEST(MeasureAddedTexture, NothingToCompareIsInfinitelyFar)
{
    EXPECT_TRUE(std::isinf(MeasureAddedTexture(LinearImage{}, CreatePicture(1))));
    EXPECT_TRUE(std::isinf(MeasureAddedTexture(CreateLinearImage(4, 4), Picture{})));
    EXPECT_TRUE(std::isinf(MeasureAddedTexture(CreateLinearImage(4, 4), LinearImage{}, {0, 0, 10, 10})));
}

// The encoder's trials may score against one source from several threads: a scorer
// with scratch of its own would mix their pictures (and TSan or ASan would say so).
TEST(ScreenScorer, TwoThreadsAtOnceScoreAsOneDoes)
{
    const LinearImage source = test::PhotoLikePicture(3);
    const ScreenScorer scorer(source);
    const std::vector<LinearImage> shown = {test::LinearOfScreen(MakeTestCard()), test::LinearOfScreen(MakeNoise(4)),
                                            test::PhotoLikePicture(5)};
    const std::vector<LinearColour> colours = {LinearOfPaletteEntry(0), LinearOfPaletteEntry(90),
                                               LinearOfPaletteEntry(127)};
    std::vector<std::uint8_t> numbers(static_cast<std::size_t>(source.width) * source.height);
    for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<std::uint8_t>(i * 7 / 5 % 3);
    const auto scoreAll = [&] {
        std::vector<double> scores;
        for (const LinearImage& picture : shown) {
            scores.push_back(scorer.Score(picture, false));
            scores.push_back(scorer.Score(picture, true));
        }
        scores.push_back(scorer.ScoreNumbers(numbers, colours));
        return scores;
    };
    const std::vector<double> alone = scoreAll();
    std::vector<std::vector<double>> together(2);
    constexpr int ROUNDS = 8;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < together.size(); ++t) {
        // Several rounds each, keeping the first that differs.
        threads.emplace_back([&, t] {
            together[t] = scoreAll();
            for (int round = 1; round < ROUNDS && together[t] == alone; ++round) together[t] = scoreAll();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& scores : together) EXPECT_EQ(scores, alone);
}

}  // namespace
}  // namespace ss4
