// S-CIELAB: zero where nothing differs, fine lightness patterns forgiven as the viewer
// goes further away, colour patterns forgiven far more than lightness ones, and the
// scorer agreeing with the measure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>

#include "encode/gaussian_filter.h"
#include "encode/linear_image.h"
#include "encode/scielab.h"
#include "tests/encode/pictures.h"

namespace ss4 {
namespace {

// Two colours in a fine pattern: a checkerboard, or columns alternating.
LinearImage Pattern(LinearColour a, LinearColour b, bool columns = false)
{
    LinearImage picture = CreateLinearImage(256, 192);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x) {
            const LinearColour& c = ((columns ? x : x + y) % 2 == 0) ? a : b;
            std::copy(c.begin(), c.end(), picture.Pixel(x, y));
        }
    return picture;
}

LinearColour Mean(LinearColour a, LinearColour b)
{
    return {0.5f * (a[0] + b[0]), 0.5f * (a[1] + b[1]), 0.5f * (a[2] + b[2])};
}

TEST(MeasureScielab, IdenticalPicturesScoreZero)
{
    const LinearImage photo = test::PhotoLikePicture(3);
    for (const double spd : {SAMPLES_PER_DEGREE_X2, SAMPLES_PER_DEGREE_X1, 5.0}) {
        EXPECT_NEAR(MeasureScielab(photo, photo, spd), 0.0, 1e-4) << spd;
        const LinearImage checker = Pattern({0, 0, 0}, {1, 1, 1});
        EXPECT_NEAR(MeasureScielab(checker, checker, spd), 0.0, 1e-4) << spd;
    }
}

TEST(MeasureScielab, UniformAreasScoreTheirPlainCielabDifference)
{
    // Black against white is delta E 100 exactly, whatever the distance; mid grey (the
    // light of 0.5) against black is its L* of 76.07.
    const LinearImage black = CreateLinearImage(256, 192), white = CreateLinearImage(256, 192, {1, 1, 1});
    const LinearImage grey = CreateLinearImage(256, 192, {0.5f, 0.5f, 0.5f});
    for (const double spd : {SAMPLES_PER_DEGREE_X2, SAMPLES_PER_DEGREE_X1}) {
        EXPECT_NEAR(MeasureScielab(black, white, spd), 100.0, 0.05);
        EXPECT_NEAR(MeasureScielab(white, black, spd), 100.0, 0.05);
        EXPECT_NEAR(MeasureScielab(grey, black, spd), 76.07, 0.05);
    }
}

TEST(MeasureScielab, IsSymmetric)
{
    const LinearImage photo = test::PhotoLikePicture(3);
    const LinearImage other = test::PhotoLikePicture(4);
    EXPECT_NEAR(MeasureScielab(photo, other, 20), MeasureScielab(other, photo, 20), 1e-3);
}

TEST(MeasureScielab, FineLightnessPatternsFadeWithDistance)
{
    const LinearImage grey = CreateLinearImage(256, 192, {0.5f, 0.5f, 0.5f});
    const LinearImage checker = Pattern({0, 0, 0}, {1, 1, 1});
    const double x1 = MeasureScielab(grey, checker, SAMPLES_PER_DEGREE_X1);
    const double x2 = MeasureScielab(grey, checker, SAMPLES_PER_DEGREE_X2);
    const double close = MeasureScielab(grey, checker, 5);
    EXPECT_LT(x1, 5.0);
    EXPECT_LT(x1, x2);
    EXPECT_LT(x2, close);
    EXPECT_GT(close, 20.0);
}

TEST(MeasureScielab, ColourPatternsCostFarLessThanLightnessPatterns)
{
    // Columns of red and green of one luminance against their mean, and columns of two
    // greys the same CIELAB distance apart against theirs: the eye resolves lightness
    // far more finely than colour.
    const LinearColour red = {0.30f, 0.12f, 0.10f}, green = {0.05f, 0.1943f, 0.10f};
    const double amplitude =
        MeasureScielab(CreateLinearImage(256, 192, red), CreateLinearImage(256, 192, green), 20);
    ASSERT_GT(amplitude, 20.0);
    const auto greyOfLightness = [](double lstar) {
        const auto y = static_cast<float>(std::pow((lstar + 16) / 116, 3));
        return LinearColour{y, y, y};
    };
    const LinearColour dark = greyOfLightness(55 - amplitude / 2), light = greyOfLightness(55 + amplitude / 2);
    ASSERT_NEAR(MeasureScielab(CreateLinearImage(256, 192, dark), CreateLinearImage(256, 192, light), 20),
                amplitude, 0.01 * amplitude);
    const LinearImage colour = Pattern(red, green, true);
    const LinearImage colourMean = CreateLinearImage(256, 192, Mean(red, green));
    const LinearImage lightness = Pattern(dark, light, true);
    const LinearImage lightnessMean = CreateLinearImage(256, 192, Mean(dark, light));
    for (const double spd : {SAMPLES_PER_DEGREE_X2, SAMPLES_PER_DEGREE_X1}) {
        const double colourError = MeasureScielab(colourMean, colour, spd);
        const double lightnessError = MeasureScielab(lightnessMean, lightness, spd);
        EXPECT_LT(3 * colourError, lightnessError) << spd;
    }
}

TEST(ScielabScorer, AgreesWithTheMeasureFromAnyThread)
{
    const LinearImage reference = test::PhotoLikePicture(5);
    const ScielabScorer scorer(reference, SAMPLES_PER_DEGREE_X2);
    const std::vector<LinearColour> colours = {LinearOfPaletteEntry(0), LinearOfPaletteEntry(15),
                                               LinearOfPaletteEntry(40), LinearOfPaletteEntry(90)};
    std::vector<std::uint8_t> numbers(std::size_t{256} * 192);
    LinearImage shown = CreateLinearImage(256, 192);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        numbers[i] = static_cast<std::uint8_t>((i * 7 + i / 256) % colours.size());
        std::copy(colours[numbers[i]].begin(), colours[numbers[i]].end(), shown.pixels.begin() + 3 * i);
    }
    const double expected = MeasureScielab(reference, shown, SAMPLES_PER_DEGREE_X2);
    EXPECT_GT(expected, 1.0);
    EXPECT_NEAR(scorer.Score(shown, false), expected, 1e-6 * expected);
    double fromThreads[2] = {};
    std::thread a([&] { fromThreads[0] = scorer.ScoreNumbers(numbers, colours); });
    std::thread b([&] { fromThreads[1] = scorer.ScoreNumbers(numbers, colours); });
    a.join();
    b.join();
    EXPECT_NEAR(fromThreads[0], expected, 1e-3 * expected);
    EXPECT_EQ(fromThreads[0], fromThreads[1]);
}

TEST(GaussianBlurred, KeepsFlatPicturesAndTheMeanLight)
{
    const LinearImage flat = CreateLinearImage(256, 192, {0.2f, 0.4f, 0.6f});
    const LinearImage blurred = GaussianBlurred(flat, 1.5);
    for (std::size_t i = 0; i < flat.pixels.size(); ++i) ASSERT_NEAR(blurred.pixels[i], flat.pixels[i], 1e-6);
    // Away from the edges, a fine checkerboard becomes its mean light.
    const LinearImage checker = GaussianBlurred(Pattern({0, 0, 0}, {1, 1, 1}), 1.5);
    EXPECT_NEAR(checker.Pixel(128, 96)[0], 0.5f, 0.01f);
}

// The pictures of scielab_fixture.py: smooth red and green ramps over a blue
// checkerboard of 32-pixel squares, and that picture with each channel ordered-dithered
// to two or three evenly spaced values (the colour numbers of the dithered screen too).
Picture FixtureSource()
{
    Picture picture = CreatePicture(1);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x) {
            std::uint8_t* p = picture.Row(y) + std::ptrdiff_t{3} * x;
            p[0] = static_cast<std::uint8_t>(30 + x * 180 / 255);
            p[1] = static_cast<std::uint8_t>(20 + y * 200 / 191);
            p[2] = (x / 32 + y / 32) % 2 == 1 ? 200 : 60;
        }
    return picture;
}

struct FixtureScreen {
    Picture shown;
    std::vector<std::uint8_t> numbers;
    std::vector<LinearColour> colours;
};

FixtureScreen FixtureDithered(int levels)
{
    static constexpr int BAYER4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const Picture source = FixtureSource();
    FixtureScreen screen{CreatePicture(1), std::vector<std::uint8_t>(std::size_t{256} * 192), {}};
    for (int n = 0; n < levels * levels * levels; ++n) {
        LinearColour c;
        for (int k = 0, code = n; k < 3; ++k, code /= levels) {
            c[2 - k] = LinearOfByte(static_cast<std::uint8_t>(code % levels * 255 / (levels - 1)));
        }
        screen.colours.push_back(c);
    }
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t* s = source.Row(y) + std::ptrdiff_t{3} * x;
            std::uint8_t* p = screen.shown.Row(y) + std::ptrdiff_t{3} * x;
            int number = 0;
            for (int c = 0; c < 3; ++c) {
                const int level = std::min((s[c] * (levels - 1) * 16 + BAYER4[y % 4][x % 4] * 255) / (255 * 16), levels - 1);
                p[c] = static_cast<std::uint8_t>(level * 255 / (levels - 1));
                number = number * levels + level;
            }
            screen.numbers[static_cast<std::size_t>(y) * 256 + x] = static_cast<std::uint8_t>(number);
        }
    return screen;
}

TEST(MeasureScielab, MatchesTheAuthorsReleaseOnBoxPixels)
{
    // Printed by `tests/encode/scielab_fixture.py scielab.py`, the reference script that
    // computes S-CIELAB as the authors' release does, on box pixels (numpy, scipy).
    struct Case {
        int levels;
        double samplesPerDegree;
        double expected;
    };
    const Case cases[] = {
        {2, 40, 22.6966}, {2, 20, 28.4970}, {2, 10, 73.6228}, {2, 5, 75.4887},
        {3, 40, 8.3810},  {3, 20, 13.9938}, {3, 10, 33.5012}, {3, 5, 33.4589},
    };
    const LinearImage source = LinearFromPicture(FixtureSource());
    for (const Case& c : cases) {
        const FixtureScreen screen = FixtureDithered(c.levels);
        const double measured = MeasureScielab(source, screen.shown, c.samplesPerDegree);
        EXPECT_NEAR(measured, c.expected, 1e-4 * c.expected) << c.levels << " levels at " << c.samplesPerDegree;
        // The encoder's scorer, with its faster cube root, as close.
        const ScielabScorer scorer(source, c.samplesPerDegree);
        EXPECT_NEAR(scorer.ScoreNumbers(screen.numbers, screen.colours), c.expected, 1e-4 * c.expected)
            << c.levels << " levels at " << c.samplesPerDegree;
    }
}

TEST(MeasureScielab, AnEmptyPictureIsInfinitelyFar)
{
    EXPECT_TRUE(std::isinf(MeasureScielab(CreateLinearImage(256, 192), Picture{}, 20)));
}

}  // namespace
}  // namespace ss4
