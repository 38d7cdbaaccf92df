// The table a viewer looks at: a grey picture keeps to the machine's greys, a picture's
// black and white stay in it, and a small subject that stands out gets an entry of its
// own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "encode/encoder.h"
#include "encode/oklab.h"
#include "tests/encode/pictures.h"
#include "tests/encode/screens.h"

namespace ss4 {
namespace {

using test::EntriesInUse;

bool IsMachineGrey(int entry)
{
    const Colour c = MACHINE_PALETTE[entry];
    return RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c);
}

float ChromaOf(const LinearColour& c)
{
    const Oklab lab = OklabFromLinear(c[0], c[1], c[2]);
    return std::hypot(lab.a, lab.b);
}

// The photo-like picture with its colour taken away (or kept at a share of it).
LinearImage Greyed(LinearImage picture, float colour)
{
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        float* p = &picture.pixels[i];
        const float grey = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
        for (int c = 0; c < 3; ++c) p[c] = grey + colour * (p[c] - grey);
    }
    return picture;
}

TEST(ColourChoice, AGreyPictureKeepsToTheGreys)
{
    // Fully grey, and grey with a faint tint every pixel keeps below the grey limit:
    // every entry in use is one of the machine's eight greys, whatever the method.
    for (const float tint : {0.0f, 0.02f}) {
        const LinearImage picture = Greyed(test::PhotoLikePicture(4), tint);
        float most = 0;
        for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
            most = std::max(most, ChromaOf({picture.pixels[i], picture.pixels[i + 1], picture.pixels[i + 2]}));
        }
        ASSERT_LT(most, 0.03f);
        for (Dither method : {Dither::Auto, Dither::FloydSteinberg, Dither::Pattern}) {
            SCOPED_TRACE(std::string(NameOf(method)) + " tint " + std::to_string(tint));
            EncodeOptions options;
            options.dither = method;
            const EncodedScreen screen = EncodeScreen(picture, options);
            for (int entry : EntriesInUse(screen)) EXPECT_TRUE(IsMachineGrey(entry)) << entry;
        }
    }
    // A few specks of strong colour (0.02% of the pixels, dust on a scan) do not make it
    // a colour picture: they are drawn in the nearest greys.
    LinearImage specked = Greyed(test::PhotoLikePicture(4), 0.0f);
    for (int k = 0; k < 10; ++k) test::FillRect(specked, 20 + 23 * k, 30 + 13 * k, 21 + 23 * k, 31 + 13 * k, 34);
    for (int entry : EntriesInUse(EncodeScreen(specked, {}))) EXPECT_TRUE(IsMachineGrey(entry)) << "specked: " << entry;
}

TEST(ColourChoice, APictureWithColourIsNotTakenForGrey)
{
    // A grey picture with a coloured square of 1% of its pixels: the square keeps a
    // colour of its own.
    LinearImage picture = Greyed(test::PhotoLikePicture(4), 0.0f);
    test::FillRect(picture, 100, 80, 122, 102, 34);
    const EncodedScreen screen = EncodeScreen(picture, {});
    const std::vector<int> used = EntriesInUse(screen);
    EXPECT_TRUE(std::any_of(used.begin(), used.end(), [](int e) { return !IsMachineGrey(e); }));
}

TEST(ColourChoice, BlackAndWhiteStayWhenThePictureHasThem)
{
    // A mid-tone photo with a near-black bar and a near-white bar of 0.6% of the pixels
    // each, too few for a cluster of their own: both machine colours are in the table.
    LinearImage picture = test::PhotoLikePicture(5);
    for (float& v : picture.pixels) v = 0.15f + 0.5f * v;
    for (int x = 0; x < 256; ++x) {
        for (int y : {0, 191}) {
            const float v = y == 0 ? 0.0005f * static_cast<float>(x % 3) : 0.96f + 0.01f * static_cast<float>(x % 3);
            for (int c = 0; c < 3; ++c) picture.Pixel(x, y)[c] = v;
        }
    }
    for (int x = 0; x < 40; ++x) {
        for (int c = 0; c < 3; ++c) {
            picture.Pixel(x, 1)[c] = 0.001f;
            picture.Pixel(x, 190)[c] = 0.97f;
        }
    }
    const EncodedScreen screen = EncodeScreen(picture, {});
    const std::vector<int> used = EntriesInUse(screen);
    EXPECT_NE(std::find(used.begin(), used.end(), 0), used.end());
    EXPECT_NE(std::find(used.begin(), used.end(), 127), used.end());
}

TEST(ColourChoice, ASmallSubjectThatStandsOutGetsAnEntry)
{
    // A field of soft green noise with a small orange-red disc on it (0.1% of the
    // pixels): the disc is drawn in a saturated red or orange, not in the field's greens
    // and browns.
    constexpr int SUBJECT_RADIUS = 4;
    LinearImage picture = CreateLinearImage(256, 192);
    const LinearImage noise = test::PhotoLikePicture(6);
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 256; ++x) {
            const float* n = noise.Pixel(x, y);
            float* p = picture.Pixel(x, y);
            p[0] = 0.02f + 0.25f * n[0];
            p[1] = 0.10f + 0.60f * n[1];
            p[2] = 0.02f + 0.30f * n[2];
            if ((x - 180) * (x - 180) + (y - 60) * (y - 60) <= SUBJECT_RADIUS * SUBJECT_RADIUS) {
                p[0] = 0.75f;
                p[1] = 0.12f;
                p[2] = 0.02f;
            }
        }
    }
    const EncodedScreen screen = EncodeScreen(picture, {});
    int red = 0, inside = 0;
    for (int y = 55; y <= 65; ++y) {
        for (int x = 175; x <= 185; ++x) {
            if ((x - 180) * (x - 180) + (y - 60) * (y - 60) > (SUBJECT_RADIUS - 1) * (SUBJECT_RADIUS - 1)) continue;
            const std::uint8_t byte = screen.bytes[static_cast<std::size_t>(y) * 128 + x / 2];
            const int number = x % 2 == 0 ? byte >> 4 : byte & 0x0F;
            const LinearColour c = LinearOfPaletteEntry(screen.clut[number]);
            ++inside;
            red += c[0] > 2 * c[1] && ChromaOf(c) > 0.12f ? 1 : 0;
        }
    }
    EXPECT_GT(2 * red, inside) << red << " of " << inside;
}

}  // namespace
}  // namespace ss4
