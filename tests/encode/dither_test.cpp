// The dithering methods over a given palette: the one table of kernels, the mean that
// error diffusion keeps, its damping at the edge of the palette's gamut, the polish.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "encode/blur.h"
#include "encode/dither.h"
#include "encode/encoder.h"
#include "encode/measure.h"
#include "encode/polish.h"
#include "encode/scorer.h"
#include "tests/encode/pictures.h"

namespace ss4 {
namespace {

TEST(DiffusionKernels, WeightsSumToOneAndReachOnlyPixelsNotYetVisited)
{
    ASSERT_EQ(DiffusionKernels().size(), 4u);
    for (const DiffusionKernel& kernel : DiffusionKernels()) {
        SCOPED_TRACE(NameOf(kernel.method));
        EXPECT_EQ(KernelOf(kernel.method), &kernel);
        double sum = 0;
        for (const DiffusionTap& tap : kernel.taps) {
            EXPECT_GT(tap.weight, 0);
            EXPECT_TRUE(tap.dy > 0 || (tap.dy == 0 && tap.dx > 0)) << tap.dx << "," << tap.dy;
            EXPECT_LE(tap.dy, 2);
            EXPECT_LE(std::abs(tap.dx), 2);
            sum += tap.weight;
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);
        EXPECT_GT(kernel.carried, 0);
        EXPECT_LE(kernel.carried, 1);
    }
    EXPECT_FLOAT_EQ(KernelOf(Dither::Atkinson)->carried, 0.75f);
    for (Dither method : {Dither::None, Dither::Bayer4, Dither::Bayer8, Dither::Pattern, Dither::Auto})
        EXPECT_EQ(KernelOf(method), nullptr);
}

std::vector<std::uint8_t> Entries(std::initializer_list<int> list)
{
    std::vector<std::uint8_t> out;
    for (int e : list) out.push_back(static_cast<std::uint8_t>(e));
    return out;
}

// The blurred picture of colour numbers, in linear light.
std::vector<float> BlurredNumbers(const std::vector<std::uint8_t>& numbers, const WorkingPalette& palette)
{
    std::vector<float> out(numbers.size() * 3);
    for (std::size_t i = 0; i < numbers.size(); ++i)
        for (int c = 0; c < 3; ++c) out[3 * i + c] = palette.linear[numbers[i]][c];
    BlurLinear(out, 256, 192);
    return out;
}

TEST(Dithering, AGradientKeepsItsMeanAfterTheBlur)
{
    // A grey ramp in linear light over the eight machine greys and a ramp from black to
    // a yellow over a few reds and yellows: every band of columns keeps its mean light,
    // with error diffusion and with Auto (whose palette is fixed to the same colours).
    // Atkinson drops a quarter of each error and pattern dithering mixes a fixed number
    // of colours: neither aims at the exact mean.
    // The warm table's only mix for a dark olive is olive with a bright yellow; the
    // least-contrast preference lets the nearer orange in now and then, which the
    // yellow cannot pay back in red within the room the error has: the mean holds
    // within 0.02 there.
    struct Case {
        const char* name;
        LinearImage picture;
        std::vector<std::uint8_t> entries;
        double tolerance;
    };
    const Case cases[] = {
        {"greys", test::Gradient({0, 0, 0}, {1, 1, 1}), Entries({0, 8, 7, 15, 112, 120, 119, 127}), 0.01},
        {"warm", test::Gradient({0, 0, 0}, LinearOfPaletteEntry(102)), Entries({0, 2, 32, 34, 38, 102, 36, 6}), 0.02},
    };
    for (const Case& c : cases) {
        const WorkingPalette palette = MakeWorkingPalette(c.entries);
        const std::vector<Colour> bytes = ByteColours(c.picture);
        std::vector<float> source = c.picture.pixels;
        BlurLinear(source, 256, 192);
        EncodeOptions options;
        options.fixedPalette.assign(c.entries.begin(), c.entries.end());
        options.colours = static_cast<int>(c.entries.size());
        for (Dither method : {Dither::FloydSteinberg, Dither::SierraLite, Dither::Jarvis, Dither::Auto}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(NameOf(method)));
            std::vector<float> shown;
            if (method == Dither::Auto) {
                shown = test::LinearOfScreen(EncodeScreen(c.picture, options).bytes).pixels;
                BlurLinear(shown, 256, 192);
            } else {
                shown = BlurredNumbers(DitherPicture(c.picture, bytes, palette, method, 100), palette);
            }
            for (int band = 1; band < 15; ++band) {
                double want[3] = {0, 0, 0}, got[3] = {0, 0, 0};
                for (int y = 8; y < 184; ++y)
                    for (int x = band * 16; x < band * 16 + 16; ++x)
                        for (int ch = 0; ch < 3; ++ch) {
                            want[ch] += source[(y * 256 + x) * 3 + ch];
                            got[ch] += shown[(y * 256 + x) * 3 + ch];
                        }
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(got[ch] / (16 * 176), want[ch] / (16 * 176), c.tolerance) << "band " << band << " channel " << ch;
            }
        }
    }
}

TEST(Dithering, ADarkTintKeepsItsHue)
{
    // Flat dark tints over a table of black, two dark greys, a navy, a dark green and a
    // few bright colours: error diffusion mixes each so that its mean over the picture
    // stays within 0.01 of it in OKLab, not a charcoal of about its lightness.
    const WorkingPalette palette = MakeWorkingPalette(Entries({0, 8, 7, 1, 4, 127, 34, 85, 102}));
    const LinearColour tints[] = {{0.004f, 0.007f, 0.045f}, {0.004f, 0.030f, 0.010f}, {0.012f, 0.010f, 0.030f}};
    for (const LinearColour& tint : tints) {
        const LinearImage picture = CreateLinearImage(256, 192, tint);
        const std::vector<Colour> bytes = ByteColours(picture);
        for (Dither method : {Dither::FloydSteinberg, Dither::SierraLite, Dither::Jarvis}) {
            SCOPED_TRACE(std::string(NameOf(method)) + " " + std::to_string(tint[0]) + "," + std::to_string(tint[1]) +
                         "," + std::to_string(tint[2]));
            const std::vector<std::uint8_t> numbers = DitherPicture(picture, bytes, palette, method, 100);
            double mean[3] = {0, 0, 0};
            for (std::uint8_t n : numbers)
                for (int c = 0; c < 3; ++c) mean[c] += palette.linear[n][c] / static_cast<double>(numbers.size());
            const Oklab want = OklabFromLinear(tint[0], tint[1], tint[2]);
            const Oklab got = OklabFromLinear(static_cast<float>(mean[0]), static_cast<float>(mean[1]), static_cast<float>(mean[2]));
            EXPECT_LT(Distance(got, want), 0.01f) << "L " << got.L - want.L << " a " << got.a - want.a << " b " << got.b - want.b;
        }
    }
}

TEST(Dithering, ARampMixesOnlyTheColoursAroundIt)
{
    // A gentle ramp between two machine greys over a palette of all eight greys and six
    // saturated colours: every pixel that error diffusion numbers takes one of the two
    // greys (no white dot, no black one, no saturated speck), and the polish keeps to
    // them too.
    const WorkingPalette palette = MakeWorkingPalette(Entries({0, 8, 7, 15, 112, 120, 119, 127, 34, 38, 102, 68, 85, 17}));
    const LinearImage picture = test::Gradient(palette.linear[2], palette.linear[3]);
    const std::vector<Colour> bytes = ByteColours(picture);
    const auto others = [](const std::vector<std::uint8_t>& numbers) {
        return std::count_if(numbers.begin(), numbers.end(), [](std::uint8_t n) { return n != 2 && n != 3; });
    };
    for (const DiffusionKernel& kernel : DiffusionKernels()) {
        SCOPED_TRACE(NameOf(kernel.method));
        std::vector<std::uint8_t> numbers = DitherPicture(picture, bytes, palette, kernel.method, 100);
        EXPECT_EQ(others(numbers), 0);
        PolishNumbers(picture, bytes, palette, numbers, 2, Smoothness(picture));
        EXPECT_EQ(others(numbers), 0);
    }
}

TEST(Dithering, ThePolishLeavesAFlatAreaCalm)
{
    // A gentle ramp between two greys, error-diffused: there the polish may still buy a
    // little blurred error with speckle, but only where the speckle it adds is paid for:
    // fewer changes than where the same ramp counts as detailed, and no more texture
    // than the diffusion left, less than the detailed polish leaves.
    const WorkingPalette palette = MakeWorkingPalette(Entries({0, 8, 7, 15, 112, 120, 119, 127, 34, 38, 102, 68, 85, 17}));
    const LinearImage picture = test::Gradient(palette.linear[2], palette.linear[3]);
    const std::vector<Colour> bytes = ByteColours(picture);
    const std::vector<float> smooth = Smoothness(picture);
    ASSERT_GT(*std::min_element(smooth.begin(), smooth.end()), 0.9f);
    const auto dithered = DitherPicture(picture, bytes, palette, Dither::FloydSteinberg, 100);
    auto asFlat = dithered, asDetailed = dithered;
    PolishNumbers(picture, bytes, palette, asFlat, 3, smooth);
    PolishNumbers(picture, bytes, palette, asDetailed, 3);
    const auto changed = [&](const std::vector<std::uint8_t>& numbers) {
        return std::inner_product(numbers.begin(), numbers.end(), dithered.begin(), 0, std::plus<>(), std::not_equal_to<>());
    };
    const int inFlat = changed(asFlat), inDetailed = changed(asDetailed);
    EXPECT_GT(inDetailed, 100);
    EXPECT_LT(inFlat, inDetailed);
    const auto texture = [&](const std::vector<std::uint8_t>& numbers) {
        LinearImage shown = CreateLinearImage(256, 192);
        for (std::size_t i = 0; i < numbers.size(); ++i) std::copy_n(palette.linear[numbers[i]].begin(), 3, &shown.pixels[3 * i]);
        return MeasureAddedTexture(picture, shown);
    };
    EXPECT_LE(texture(asFlat), texture(dithered));
    EXPECT_LT(texture(asFlat), texture(asDetailed));
}

TEST(Smoothness, FadesWithTheGradientWithoutASwitch)
{
    // Rows whose ramp steepens from top to bottom: smoothness falls row by row, from
    // flat to detailed, and never by much between neighbouring rows.
    LinearImage picture = CreateLinearImage(256, 192);
    for (int y = 0; y < 192; ++y) {
        const float slope = 0.03f * static_cast<float>(y * y) / (191.0f * 191.0f);
        for (int x = 0; x < 256; ++x) {
            const float v = std::clamp(0.3f + slope * static_cast<float>(x - 40), 0.0f, 1.0f);
            for (int c = 0; c < 3; ++c) picture.Pixel(x, y)[c] = v;
        }
    }
    const std::vector<float> smooth = Smoothness(picture);
    const auto at = [&](int y) { return smooth[static_cast<std::size_t>(y) * 256 + 40]; };
    EXPECT_GT(at(2), 0.95f);
    EXPECT_LT(at(189), 0.05f);
    for (int y = 3; y < 189; ++y) {
        EXPECT_LE(at(y), at(y - 1) + 1e-4f) << y;
        EXPECT_LT(at(y - 1) - at(y), 0.05f) << y;
    }
}

// The palette's entries in a mask.
std::uint16_t MaskOf(std::initializer_list<int> numbers)
{
    std::uint16_t mask = 0;
    for (int n : numbers) mask |= static_cast<std::uint16_t>(1u << n);
    return mask;
}

TEST(LeastContrastSet, TakesTheQuietestEntriesThatHoldTheColour)
{
    // Entries: 0 black, 1 grey 109, 2 white, 3 grey 146, 4 red 219,0,0, 5 cyan 0,219,219.
    const WorkingPalette palette = MakeWorkingPalette(Entries({0, 15, 127, 112, 34, 85}));
    const auto mix = [&](std::initializer_list<std::pair<int, float>> parts) {
        LinearColour c{};
        for (const auto& [entry, share] : parts)
            for (int k = 0; k < 3; ++k) c[k] += share * palette.linear[entry][k];
        return c;
    };
    struct Case {
        const char* name;
        LinearColour colour;
        std::uint16_t want;
    };
    const Case cases[] = {
        {"an entry itself", palette.linear[1], MaskOf({1})},
        // Between the two middle greys: those two, not black and white.
        {"between neighbouring greys", mix({{1, 0.5f}, {3, 0.5f}}), MaskOf({1, 3})},
        // A grey darker than grey 109 mixes black with it, not with white.
        {"a dark grey", mix({{0, 0.5f}, {1, 0.5f}}), MaskOf({0, 1})},
        // A light red holds only with red and a light entry: the grey 146 is nearer
        // red's lightness than white.
        {"a pale red", mix({{4, 0.5f}, {3, 0.5f}}), MaskOf({3, 4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LeastContrastSet(palette, c.colour.data()), c.want);
    }
    // A colour beyond every entry's hull prefers none.
    const float saturated[3] = {0.0f, 0.0f, 1.0f};
    EXPECT_EQ(LeastContrastSet(palette, saturated), 0x3F);
}

TEST(LeastContrastSet, JudgesMixesByColourNotLightnessAlone)
{
    // A dark table: black, charcoal, grey 73, navy, dark green, white, red, grey 146,
    // ochre, dark teal, dark red. Dark colours mixed from the teal and the dark red, and
    // a grey between charcoal and grey 73: every entry of the set chosen for each lies
    // within 0.11 of it in OKLab. The set of least lightness spread takes the dark red
    // for all four, 0.13 to 0.18 away: about the right lightness, the wrong hue.
    const WorkingPalette palette = MakeWorkingPalette(Entries({0, 8, 7, 1, 4, 127, 34, 112, 98, 5, 2}));
    const auto mix = [&](int a, int b, float share) {
        LinearColour c{};
        for (int k = 0; k < 3; ++k) c[k] = share * palette.linear[a][k] + (1 - share) * palette.linear[b][k];
        return c;
    };
    const LinearColour colours[] = {mix(9, 10, 0.81f), mix(9, 10, 0.54f), mix(10, 9, 0.15f), mix(2, 1, 0.35f)};
    for (const LinearColour& c : colours) {
        SCOPED_TRACE(std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]));
        const std::uint16_t set = LeastContrastSet(palette, c.data());
        ASSERT_NE(set, 0);
        const Oklab lab = OklabFromLinear(c[0], c[1], c[2]);
        for (int k = 0; k < palette.count; ++k) {
            if ((set >> k & 1u) != 0) EXPECT_LT(Distance(lab, palette.lab[k]), 0.11f) << "entry " << k;
        }
    }
}

TEST(Dithering, ErrorCannotRunAwayOutsideThePalettesGamut)
{
    // Black and dark grey only; the top half is white, far out of reach. Below it, a
    // grey halfway between the two must be dithered at once, not swamped by the error
    // gathered above.
    const WorkingPalette palette = MakeWorkingPalette(Entries({0, 8}));
    LinearImage picture = CreateLinearImage(256, 192, {1, 1, 1});
    const float half = palette.linear[1][0] / 2;
    for (int y = 96; y < 192; ++y)
        for (int x = 0; x < 256; ++x) picture.Pixel(x, y)[0] = picture.Pixel(x, y)[1] = picture.Pixel(x, y)[2] = half;
    const std::vector<Colour> bytes = ByteColours(picture);
    for (const DiffusionKernel& kernel : DiffusionKernels()) {
        SCOPED_TRACE(NameOf(kernel.method));
        const auto numbers = DitherPicture(picture, bytes, palette, kernel.method, 100);
        const int grey = std::accumulate(numbers.begin() + std::ptrdiff_t{96} * 256, numbers.begin() + std::ptrdiff_t{104} * 256, 0);
        EXPECT_GT(grey, 8 * 256 / 4);
        EXPECT_LT(grey, 3 * 8 * 256 / 4);
    }
}

TEST(Dithering, PixelsThatAreAPaletteColourKeepIt)
{
    // Noise all over, with every other column exactly one of the palette's colours.
    const WorkingPalette palette = MakeWorkingPalette(Entries({0, 90, 127, 53, 34}));
    LinearImage picture = test::PhotoLikePicture(9);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; x += 2) test::FillRect(picture, x, y, x + 1, y + 1, palette.entries[(x / 2 + y) % 5]);
    const std::vector<Colour> bytes = ByteColours(picture);
    for (Dither method : {Dither::None, Dither::FloydSteinberg, Dither::Atkinson, Dither::SierraLite, Dither::Jarvis,
                          Dither::Bayer4, Dither::Bayer8, Dither::Pattern}) {
        SCOPED_TRACE(NameOf(method));
        auto numbers = DitherPicture(picture, bytes, palette, method, 100);
        PolishNumbers(picture, bytes, palette, numbers, 2);
        int wrong = 0;
        for (int y = 0; y < 192; ++y)
            for (int x = 0; x < 256; x += 2) wrong += numbers[y * 256 + x] != (x / 2 + y) % 5;
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Dithering, ThePolishLowersTheMeasure)
{
    const LinearImage picture = test::PhotoLikePicture(10);
    const std::vector<Colour> bytes = ByteColours(picture);
    const WorkingPalette palette = MakeWorkingPalette(Entries({0, 8, 7, 15, 112, 120, 119, 127, 34, 38, 102, 68, 85, 17, 51, 53}));
    const ScreenScorer scorer(picture);
    const auto colours = std::span(palette.linear).first(palette.count);
    for (Dither method : {Dither::None, Dither::FloydSteinberg, Dither::Bayer8}) {
        SCOPED_TRACE(NameOf(method));
        auto numbers = DitherPicture(picture, bytes, palette, method, 100);
        const double before = scorer.ScoreNumbers(numbers, colours);
        PolishNumbers(picture, bytes, palette, numbers, 3);
        EXPECT_LT(scorer.ScoreNumbers(numbers, colours), before * 0.97);
    }
}

TEST(Dithering, OnlyNumbersOfThePalette)
{
    const LinearImage picture = test::PhotoLikePicture(11);
    const std::vector<Colour> bytes = ByteColours(picture);
    for (const auto& entries : {Entries({5}), Entries({0, 127}), Entries({1, 2, 3, 4, 5, 6, 7})}) {
        const WorkingPalette palette = MakeWorkingPalette(entries);
        for (Dither method : {Dither::None, Dither::FloydSteinberg, Dither::Jarvis, Dither::Bayer4, Dither::Pattern}) {
            auto numbers = DitherPicture(picture, bytes, palette, method, 100);
            PolishNumbers(picture, bytes, palette, numbers, 1);
            EXPECT_LT(*std::max_element(numbers.begin(), numbers.end()), palette.count) << NameOf(method);
        }
    }
}

}  // namespace
}  // namespace ss4
