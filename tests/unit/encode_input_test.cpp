// Pictures into linear light and onto the screen's 256x192.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "encode/linear_image.h"
#include "encode/resample.h"

namespace ss4 {
namespace {

LinearImage RandomImage(int width, int height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0F, 1.0F);
    LinearImage image = CreateLinearImage(width, height);
    for (float& v : image.pixels) v = value(random);
    return image;
}

// Each source pixel repeated as a factor x factor block.
LinearImage Enlarged(const LinearImage& image, int factor)
{
    LinearImage big = CreateLinearImage(image.width * factor, image.height * factor);
    for (int y = 0; y < big.height; ++y) {
        for (int x = 0; x < big.width; ++x) {
            const float* p = image.Pixel(x / factor, y / factor);
            std::copy(p, p + 3, big.Pixel(x, y));
        }
    }
    return big;
}

LinearColour At(const LinearImage& image, int x, int y)
{
    const float* p = image.Pixel(x, y);
    return {p[0], p[1], p[2]};
}

TEST(LinearLight, TransferFunctionRoundTripsAndMatchesTheByteTable)
{
    EXPECT_EQ(LinearOfByte(0), 0.0F);
    EXPECT_EQ(LinearOfByte(255), 1.0F);
    EXPECT_NEAR(LinearOfByte(128), 0.2158605F, 1e-6);
    for (int i = 1; i < 256; ++i) {
        EXPECT_LT(LinearOfByte(static_cast<std::uint8_t>(i - 1)), LinearOfByte(static_cast<std::uint8_t>(i)));
        EXPECT_NEAR(LinearToSrgb(LinearOfByte(static_cast<std::uint8_t>(i))) * 255.0F, static_cast<float>(i), 1e-3);
    }
}

TEST(LinearLight, PaletteEntriesAndPictures)
{
    EXPECT_EQ(LinearOfPaletteEntry(127), (LinearColour{1, 1, 1}));
    EXPECT_EQ(LinearOfPaletteEntry(0), (LinearColour{0, 0, 0}));
    EXPECT_EQ(LinearOfPaletteEntry(2), (LinearColour{LinearOfByte(73), 0, 0}));
    EXPECT_EQ(LinearOfPaletteEntry(53), (LinearColour{LinearOfByte(146), LinearOfByte(73), LinearOfByte(219)}));

    Picture picture;
    picture.width = 2;
    picture.height = 1;
    picture.pixels = {0, 73, 255, 36, 36, 36};
    const LinearImage image = LinearFromPicture(picture);
    ASSERT_FALSE(image.Empty());
    EXPECT_EQ(At(image, 0, 0), (LinearColour{0, LinearOfByte(73), 1}));
    EXPECT_EQ(At(image, 1, 0), LinearOfPaletteEntry(8));
}

TEST(LinearLight, AlphaIsCompositedOverTheBackgroundInLinearLight)
{
    const LinearColour background = LinearOfPaletteEntry(16);  // blue 146
    // Two rows of two pixels with padding at the end of each row.
    const std::vector<std::uint8_t> rgba = {
        255, 255, 255, 255, 255, 0, 0, 0,   9, 9, 9, 9,  // opaque white, transparent red, padding
        255, 255, 255, 128, 0, 0, 0, 255,   9, 9, 9, 9,  // half-covered white, opaque black
    };
    const LinearImage image = LinearFromRgba(rgba.data(), 2, 2, 12, background);
    ASSERT_FALSE(image.Empty());
    EXPECT_EQ(At(image, 0, 0), (LinearColour{1, 1, 1}));
    EXPECT_EQ(At(image, 1, 0), background) << "a transparent pixel's colour must not show";
    const float a = 128.0F / 255.0F;
    const LinearColour half = At(image, 0, 1);
    EXPECT_NEAR(half[0], a, 1e-6);
    EXPECT_NEAR(half[2], a + background[2] * (1 - a), 1e-6) << "mixed as light, not as sRGB numbers";
    EXPECT_EQ(At(image, 1, 1), (LinearColour{0, 0, 0}));
    EXPECT_TRUE(LinearFromRgba(rgba.data(), 2, 2, 4, background).Empty()) << "a stride shorter than a row";
}

TEST(FitToScreen, AScreenSizedPictureIsTakenPixelForPixel)
{
    const LinearImage source = RandomImage(256, 192, 1);
    for (ResampleFilter filter : {ResampleFilter::Smooth, ResampleFilter::Nearest}) {
        for (Fit fit : {Fit::Contain, Fit::Cover, Fit::Stretch}) {
            GeometryOptions options;
            options.fit = fit;
            options.filter = filter;
            EXPECT_EQ(FitToScreen(source, options).pixels, source.pixels);
        }
    }
}

TEST(FitToScreen, WholeFactorReductionsAreExactBlockMeans)
{
    const LinearImage screen = RandomImage(256, 192, 2);
    for (int factor : {2, 3, 4}) {
        SCOPED_TRACE(factor);
        // Blocks of one colour come back as that colour exactly: a zoomed screen.
        EXPECT_EQ(FitToScreen(Enlarged(screen, factor), {}).pixels, screen.pixels);

        const LinearImage source = RandomImage(256 * factor, 192 * factor, 3);
        const LinearImage out = FitToScreen(source, {});
        for (int y = 0; y < 192; y += 37) {
            for (int x = 0; x < 256; x += 29) {
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (int dy = 0; dy < factor; ++dy) {
                        for (int dx = 0; dx < factor; ++dx) sum += source.Pixel(x * factor + dx, y * factor + dy)[c];
                    }
                    EXPECT_NEAR(out.Pixel(x, y)[c], sum / (factor * factor), 1e-6) << x << "," << y;
                }
            }
        }
    }
}

struct GeometryCase {
    const char* name;
    int width, height;
    Fit fit;
    double pixelAspect;
    int left, top, right, bottom;  // the picture's box on the screen; bars outside
};

TEST(FitToScreen, PicturesAreFittedFilledOrStretchedWithBarsInTheBackground)
{
    const GeometryCase cases[] = {
        {"wide, fitted", 512, 192, Fit::Contain, 1.0, 0, 48, 256, 144},
        {"tall, fitted", 192, 384, Fit::Contain, 1.0, 80, 0, 176, 192},
        {"small, fitted", 64, 64, Fit::Contain, 1.0, 32, 0, 224, 192},
        {"wide, filled", 512, 192, Fit::Cover, 1.0, 0, 0, 256, 192},
        {"tall, stretched", 192, 384, Fit::Stretch, 1.0, 0, 0, 256, 192},
        {"wide pixels, fitted", 256, 192, Fit::Contain, 2.0, 64, 0, 192, 192},
        {"tall pixels, fitted", 256, 192, Fit::Contain, 0.5, 0, 48, 256, 144},
        {"wide pixels, stretched", 256, 192, Fit::Stretch, 2.0, 0, 0, 256, 192},
    };
    const LinearColour background = LinearOfPaletteEntry(53);
    const LinearColour white = {1, 1, 1};
    for (const GeometryCase& test : cases) {
        SCOPED_TRACE(test.name);
        GeometryOptions options;
        options.fit = test.fit;
        options.pixelAspect = test.pixelAspect;
        options.background = background;
        const LinearImage out = FitToScreen(CreateLinearImage(test.width, test.height, white), options);
        ASSERT_EQ(out.width, 256);
        ASSERT_EQ(out.height, 192);
        for (int y = 0; y < 192; ++y) {
            for (int x = 0; x < 256; ++x) {
                const bool inside = x >= test.left && x < test.right && y >= test.top && y < test.bottom;
                const LinearColour got = At(out, x, y);
                const LinearColour& want = inside ? white : background;
                for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[c], want[c], 1e-6) << x << "," << y;
            }
        }
    }
}

TEST(FitToScreen, FillingCropsTheCentre)
{
    // 512x192: the screen's 256 columns are the middle ones, pixel for pixel.
    const LinearImage source = RandomImage(512, 192, 4);
    GeometryOptions options;
    options.fit = Fit::Cover;
    const LinearImage out = FitToScreen(source, options);
    for (int y = 0; y < 192; y += 11) {
        for (int x = 0; x < 256; x += 7) EXPECT_EQ(At(out, x, y), At(source, x + 128, y)) << x << "," << y;
    }
}

TEST(FitToScreen, EnlargingIsSmoothAndKeepsFlatAreasNearestCopiesPixels)
{
    // 128x96 to twice its size: flat areas stay flat, an edge is smoothed but stays
    // between its two sides.
    LinearImage source = CreateLinearImage(128, 96, {0.2F, 0.4F, 0.6F});
    for (int y = 0; y < 96; ++y) {
        for (int x = 64; x < 128; ++x) std::fill(source.Pixel(x, y), source.Pixel(x, y) + 3, 1.0F);
    }
    const LinearImage smooth = FitToScreen(source, {});
    EXPECT_EQ(At(smooth, 10, 10), (LinearColour{0.2F, 0.4F, 0.6F}));
    EXPECT_EQ(At(smooth, 250, 100), (LinearColour{1, 1, 1}));
    const LinearColour edge = At(smooth, 128, 50);
    EXPECT_GT(edge[0], 0.2F);
    EXPECT_LT(edge[0], 1.0F);

    const LinearImage pixels = RandomImage(128, 96, 5);
    GeometryOptions nearest;
    nearest.filter = ResampleFilter::Nearest;
    EXPECT_EQ(FitToScreen(pixels, nearest).pixels, Enlarged(pixels, 2).pixels);
    EXPECT_NE(FitToScreen(pixels, {}).pixels, Enlarged(pixels, 2).pixels);
}

TEST(FitToScreen, TinyAndEmptySources)
{
    const LinearImage one = CreateLinearImage(1, 1, {0.5F, 0.25F, 0.125F});
    GeometryOptions stretch;
    stretch.fit = Fit::Stretch;
    const LinearImage out = FitToScreen(one, stretch);
    for (int y = 0; y < 192; y += 19) {
        for (int x = 0; x < 256; x += 17) EXPECT_EQ(At(out, x, y), (LinearColour{0.5F, 0.25F, 0.125F}));
    }
    const LinearImage line = CreateLinearImage(5000, 1, {1, 1, 1});
    const LinearImage fitted = FitToScreen(line, {});
    EXPECT_EQ(At(fitted, 0, 95), (LinearColour{1, 1, 1})) << "a picture thinner than a pixel still shows";
    EXPECT_EQ(At(fitted, 255, 95), (LinearColour{1, 1, 1}));
    EXPECT_EQ(At(fitted, 0, 94), (LinearColour{0, 0, 0}));
    EXPECT_EQ(At(fitted, 0, 96), (LinearColour{0, 0, 0}));
    EXPECT_EQ(FitToScreen(LinearImage{}, {}).pixels, CreateLinearImage(256, 192).pixels);
}

TEST(FitToScreen, RowByRowGivesTheSamePictureReadingEachRowOnce)
{
    for (const std::pair<int, int>& size : {std::pair{1000, 700}, std::pair{512, 384}, std::pair{90, 300}}) {
        const int width = size.first;
        const int height = size.second;
        const LinearImage source = RandomImage(width, height, 7);
        for (Fit fit : {Fit::Contain, Fit::Cover, Fit::Stretch}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " fit " +
                         std::to_string(static_cast<int>(fit)));
            GeometryOptions options;
            options.fit = fit;
            options.pixelAspect = 1.25;
            int lastRow = -1;
            bool inOrder = true;
            LinearRows rows;
            rows.width = width;
            rows.height = height;
            rows.read = [&](int y, float* out) {
                inOrder = inOrder && y > lastRow && y < height;
                lastRow = y;
                std::copy(source.Pixel(0, y), source.Pixel(0, y) + std::size_t{3} * width, out);
            };
            EXPECT_EQ(FitToScreen(rows, options).pixels, FitToScreen(source, options).pixels);
            EXPECT_TRUE(inOrder);
        }
    }
}

TEST(AreaAverage, AveragesWholeAreasAndKeepsTheMean)
{
    LinearImage source = CreateLinearImage(3, 1);
    source.pixels = {0, 0, 0, 0.3F, 0.6F, 0.9F, 0.6F, 0.3F, 0.0F};
    const LinearImage one = AreaAverage(source, 1, 1);
    ASSERT_FALSE(one.Empty());
    EXPECT_NEAR(one.pixels[0], 0.3, 1e-6);
    EXPECT_NEAR(one.pixels[1], 0.3, 1e-6);
    EXPECT_NEAR(one.pixels[2], 0.3, 1e-6);

    const LinearImage random = RandomImage(301, 207, 6);
    const LinearImage small = AreaAverage(random, 256, 192);
    double before = 0, after = 0;
    for (float v : random.pixels) before += v;
    for (float v : small.pixels) after += v;
    EXPECT_NEAR(after / small.pixels.size(), before / random.pixels.size(), 1e-5);
}

}  // namespace
}  // namespace ss4
