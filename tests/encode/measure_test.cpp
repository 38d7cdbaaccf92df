// The measures: zero for a screen's own picture, the same at both zooms, ordered as the
// eye would order results, and Auto's result well below a naive one; added texture
// counting only the lightness detail a screen adds, over the screen or a region.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "encode/encoder.h"
#include "encode/measure.h"
#include "encode/objective.h"
#include "encode/oklab.h"
#include "encode/resample.h"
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

// Fills the 16x16 block at column bx, row by of blocks with one colour.
void FillBlock(LinearImage& picture, int bx, int by, LinearColour colour)
{
    for (int y = 16 * by; y < 16 * by + 16; ++y)
        for (int x = 16 * bx; x < 16 * bx + 16; ++x) std::copy(colour.begin(), colour.end(), picture.Pixel(x, y));
}

double OklabDistance100(LinearColour a, LinearColour b)
{
    return 100.0 * Distance(OklabFromLinear(a[0], a[1], a[2]), OklabFromLinear(b[0], b[1], b[2]));
}

TEST(MeasureBlockColourError, ComparesBlockMeansInLinearLight)
{
    // A black and white checkerboard is, block by block, exactly the grey of half the
    // light (sRGB 188), not the grey halfway in sRGB numbers (128).
    const LinearImage checker = Checker({0, 0, 0}, {1, 1, 1});
    const BlockColourError halfLight = MeasureBlockColourError(CreateLinearImage(256, 192, {0.5f, 0.5f, 0.5f}), checker);
    EXPECT_NEAR(halfLight.percentile95, 0.0, 1e-4);
    EXPECT_NEAR(halfLight.worst, 0.0, 1e-4);
    const float mid = LinearOfByte(128);
    EXPECT_GT(MeasureBlockColourError(CreateLinearImage(256, 192, {mid, mid, mid}), checker).percentile95, 10.0);
    // The means hold whatever the zoom the screen is shown at.
    Picture checkerX2 = CreatePicture(2);
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 512; ++x)
            if ((x / 2 + y / 2) % 2 == 0) std::fill_n(checkerX2.Row(y) + std::ptrdiff_t{3} * x, 3, 255);
    EXPECT_NEAR(MeasureBlockColourError(CreateLinearImage(256, 192, {0.5f, 0.5f, 0.5f}), checkerX2).worst, 0.0, 1e-4);
}

TEST(MeasureBlockColourError, IsThe95thPercentileAndTheWorstOfTheBlocks)
{
    // 192 blocks, sorted: the 95th percentile lies 0.45 of the way from the 182nd to the
    // 183rd. With nine blocks off by d and one by more, it is 0.45 d; with ten, d.
    const LinearColour skin = {0.55f, 0.32f, 0.22f}, paler = {0.60f, 0.40f, 0.30f}, blue = {0.1f, 0.2f, 0.6f};
    const LinearImage source = CreateLinearImage(256, 192, skin);
    const double d = OklabDistance100(skin, paler), far = OklabDistance100(skin, blue);
    for (const int off : {9, 10}) {
        SCOPED_TRACE(off);
        LinearImage shown = source;
        for (int i = 0; i < off; ++i) FillBlock(shown, i, i % 12, paler);
        FillBlock(shown, 15, 11, blue);
        const BlockColourError error = MeasureBlockColourError(source, shown);
        EXPECT_NEAR(error.percentile95, off == 9 ? 0.45 * d : d, 1e-3);
        EXPECT_NEAR(error.worst, far, 1e-3);
    }
    // A block half of one colour and half of another is off by the distance to their mean.
    LinearImage split = source;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) std::copy(blue.begin(), blue.end(), split.Pixel(x, y));
    const LinearColour mean = {0.5f * (skin[0] + blue[0]), 0.5f * (skin[1] + blue[1]), 0.5f * (skin[2] + blue[2])};
    EXPECT_NEAR(MeasureBlockColourError(source, split).worst, OklabDistance100(skin, mean), 1e-3);
}

// The objective's block term: the measure's 95th percentile from colour numbers, and on
// a trial's half-size picture the same blocks of the screen (8x8 there).
TEST(BlockScorer, AgreesWithTheMeasureAtAnySize)
{
    const std::vector<LinearColour> colours = {LinearOfPaletteEntry(0), LinearOfPaletteEntry(15),
                                               LinearOfPaletteEntry(40), LinearOfPaletteEntry(90)};
    for (const int width : {256, 128}) {
        SCOPED_TRACE(width);
        const int height = width * 3 / 4;
        const LinearImage reference = AreaAverage(test::PhotoLikePicture(7), width, height);
        std::vector<std::uint8_t> numbers(static_cast<std::size_t>(width) * height);
        LinearImage shown = CreateLinearImage(width, height);
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            numbers[i] = static_cast<std::uint8_t>((i * 7 + i / width) % colours.size());
            std::copy(colours[numbers[i]].begin(), colours[numbers[i]].end(), shown.pixels.begin() + 3 * i);
        }
        const double expected = Percentile95(BlockColourDistances(reference, shown, 16 * width / 256));
        EXPECT_GT(expected, 1.0);
        EXPECT_NEAR(BlockScorer(reference, width / 256.0).ScoreNumbers(numbers, colours), expected, 1e-4);
        if (width == 256) {
            EXPECT_NEAR(expected, MeasureBlockColourError(reference, shown).percentile95, 1e-9);
        }
    }
}

TEST(MeasureSaturatedSpecks, CountsFarPixelsMoreSaturatedThanTheirSurround)
{
    // A flat skin tone with a few pixels of each kind, spaced well apart: pure red (far
    // and saturated: a speck), a dark grey (far, no chroma), an orange (more saturated
    // by enough, but near). Only the reds count, as a share of the region.
    const LinearColour skin = {0.55f, 0.32f, 0.22f}, red = {1, 0, 0}, darkGrey = {0.02f, 0.02f, 0.02f};
    const LinearColour richer = {0.72f, 0.23f, 0.02f};
    const LinearImage source = CreateLinearImage(256, 192, skin);
    const Oklab s = OklabFromLinear(skin[0], skin[1], skin[2]);
    const Oklab r = OklabFromLinear(richer[0], richer[1], richer[2]);
    const Oklab g = OklabFromLinear(darkGrey[0], darkGrey[1], darkGrey[2]);
    ASSERT_LT(Distance(s, r), SPECK_DISTANCE);
    ASSERT_GT(std::hypot(r.a, r.b), std::hypot(s.a, s.b) + SPECK_CHROMA);
    ASSERT_GT(Distance(s, g), SPECK_DISTANCE);
    LinearImage shown = source;
    const ScreenRect face = {40, 40, 80, 50};  // 4000 pixels
    int reds = 0;
    for (int y = face.y + 2; y < face.y + face.height; y += 10)
        for (int x = face.x + 2; x < face.x + face.width; x += 10) {
            const LinearColour& c = (x / 10 + y / 10) % 3 == 0 ? red : (x / 10 + y / 10) % 3 == 1 ? darkGrey : richer;
            std::copy(c.begin(), c.end(), shown.Pixel(x, y));
            reds += &c == &red;
        }
    // Reds outside the region count for nothing.
    std::copy(red.begin(), red.end(), shown.Pixel(200, 150));
    ASSERT_GT(reds, 5);
    EXPECT_NEAR(MeasureSaturatedSpecks(source, shown, face), 100.0 * reds / 4000, 1e-9);
    EXPECT_NEAR(MeasureSaturatedSpecks(source, source, face), 0.0, 1e-9);
    EXPECT_NEAR(MeasureSaturatedSpecks(source, shown, {200, 150, 1, 1}), 100.0, 1e-9);
    // Clipped to the screen; nothing on the screen, or nothing to compare, is infinitely far.
    EXPECT_NEAR(MeasureSaturatedSpecks(source, shown, {200, 150, 1000, 1000}), 100.0 / (56 * 42), 1e-9);
    EXPECT_TRUE(std::isinf(MeasureSaturatedSpecks(source, shown, {256, 0, 10, 10})));
    EXPECT_TRUE(std::isinf(MeasureSaturatedSpecks(source, Picture{}, face)));
}

TEST(MeasureSaturatedSpecks, ComparesWithTheSourceBlurred)
{
    // A red flag of one pixel's width on a blue sky: the source itself, reproduced
    // exactly, has its reds far from the blurred sky around them.
    const LinearColour sky = {0.1f, 0.25f, 0.6f}, red = {0.8f, 0.02f, 0.02f};
    LinearImage source = CreateLinearImage(256, 192, sky);
    for (int y = 50; y < 60; ++y) std::copy(red.begin(), red.end(), source.Pixel(100, y));
    EXPECT_NEAR(MeasureSaturatedSpecks(source, source, {90, 40, 20, 30}), 100.0 * 10 / 600, 1e-9);
    // A wide red stripe, blurred, stays red inside: there the same reds are no specks.
    for (int y = 50; y < 60; ++y)
        for (int x = 100; x < 140; ++x) std::copy(red.begin(), red.end(), source.Pixel(x, y));
    EXPECT_NEAR(MeasureSaturatedSpecks(source, source, {110, 54, 20, 2}), 0.0, 1e-9);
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
