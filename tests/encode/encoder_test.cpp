// EncodeScreen as callers see it: the bytes it writes, the colours it chooses, the
// pictures it must give back exactly, and its determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "encode/encoder.h"
#include "encode/resample.h"
#include "screen/screen_writer.h"
#include "tests/encode/pictures.h"

namespace ss4 {
namespace {

using test::LinearOfScreen;
using test::PhotoLikePicture;
using test::Rendered;

constexpr Dither ALL_METHODS[] = {Dither::Auto,   Dither::None,   Dither::FloydSteinberg, Dither::Atkinson, Dither::SierraLite,
                                  Dither::Jarvis, Dither::Bayer4, Dither::Bayer8,         Dither::Pattern};

int EntriesWanted(const EncodeOptions& options)
{
    return std::clamp(std::max<int>(options.colours, static_cast<int>(options.fixedPalette.size())), 1, CLUT_ENTRIES);
}

// Every rule an encoded screen must keep, whatever the picture and options; returns
// the number of entries in use (those before the repeats of entry 0).
int ExpectWellFormed(const EncodedScreen& screen, const EncodeOptions& options)
{
    EXPECT_EQ(screen.bytes.size(), 24617u);
    if (screen.bytes.size() != 24617u) return 0;
    const int fixed = static_cast<int>(std::min<std::size_t>(options.fixedPalette.size(), CLUT_ENTRIES));
    int used = std::max(fixed, 1);
    while (used < CLUT_ENTRIES && screen.clut[used] != screen.clut[0]) ++used;
    EXPECT_LE(used, EntriesWanted(options));
    for (int n = 0; n < CLUT_ENTRIES; ++n) {
        const int entry = screen.bytes[CLUT_OFFSET + n];
        EXPECT_LT(entry, 128) << "entry " << n;
        EXPECT_EQ(screen.clut[n], entry);
        EXPECT_EQ(screen.bytes[CLUT_OFFSET + CLUT_ENTRIES + n], entry) << "the table's second copy";
        if (n >= used) {
            EXPECT_EQ(entry, screen.bytes[CLUT_OFFSET]) << "an unused entry repeats entry 0";
        }
    }
    for (std::size_t i = CLUT_OFFSET + std::size_t{2} * CLUT_ENTRIES; i < screen.bytes.size(); ++i) EXPECT_EQ(screen.bytes[i], 0xFF);
    for (int n = 0; n < fixed; ++n) EXPECT_EQ(screen.clut[n], options.fixedPalette[n]) << "fixed entry " << n;
    for (int n = fixed; n < used; ++n) {
        for (int m = 0; m < n; ++m) EXPECT_NE(screen.clut[n], screen.clut[m]) << "entries " << m << " and " << n;
    }
    EXPECT_NE(screen.dither, Dither::Auto);
    // Pixels use only the entries in use, so that no pixel shows a repeated entry by chance.
    for (std::size_t i = 0; i < PIXEL_AREA_SIZE; ++i) {
        EXPECT_LT(screen.bytes[i] >> 4, used);
        EXPECT_LT(screen.bytes[i] & 0x0F, used);
        if ((screen.bytes[i] >> 4) >= used || (screen.bytes[i] & 0x0F) >= used) break;
    }
    return used;
}

TEST(EncodeScreen, EveryMethodWritesAWellFormedScreen)
{
    const LinearImage picture = PhotoLikePicture(3);
    for (Dither method : ALL_METHODS) {
        SCOPED_TRACE(NameOf(method));
        EncodeOptions options;
        options.dither = method;
        const EncodedScreen screen = EncodeScreen(picture, options);
        EXPECT_EQ(ExpectWellFormed(screen, options), 16) << "a photo gets all 16 colours";
        if (method != Dither::Auto) {
            EXPECT_EQ(screen.dither, method);
        }
        // Only Auto polishes, and keeps the polish only where the objective falls.
        if (method != Dither::Auto) {
            EXPECT_FALSE(screen.polished);
        }
    }
}

TEST(EncodeScreen, OptionsShapeTheTable)
{
    struct Case {
        const char* name;
        int colours;
        std::vector<int> fixed;
        Dither dither;
        int strength;
    };
    const Case cases[] = {
        {"one colour", 1, {}, Dither::Auto, 100},
        {"two colours", 2, {}, Dither::FloydSteinberg, 100},
        {"five colours", 5, {}, Dither::Pattern, 100},
        {"black kept first", 16, {0}, Dither::Auto, 100},
        {"three fixed", 8, {127, 0, 53}, Dither::Jarvis, 50},
        {"all fixed", 4, {8, 7, 15, 112}, Dither::Auto, 100},
        {"more fixed than colours", 2, {1, 2, 4}, Dither::Bayer8, 100},
        {"sixteen fixed", 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, Dither::Auto, 100},
        {"strength 0", 16, {}, Dither::Atkinson, 0},
    };
    const LinearImage picture = PhotoLikePicture(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncodeOptions options;
        options.colours = c.colours;
        options.fixedPalette = c.fixed;
        options.dither = c.dither;
        options.strength = c.strength;
        const EncodedScreen screen = EncodeScreen(picture, options);
        EXPECT_EQ(ExpectWellFormed(screen, options), EntriesWanted(options));
        if (c.strength == 0) {
            EXPECT_EQ(screen.dither, Dither::None);
        }
    }
}

// The chosen entries leave the colour choice from dark to light (fuzz_colours checks
// that), but the screen numbers them for its first bytes, so only the fixed ones keep
// their places.
TEST(EncodeScreen, TheFixedEntriesKeepTheirPlacesAndTheChosenOnesFollow)
{
    EncodeOptions options;
    options.fixedPalette = {127, 0};
    for (std::uint32_t seed : {1u, 4u, 9u}) {
        SCOPED_TRACE(seed);
        const EncodedScreen screen = EncodeScreen(PhotoLikePicture(seed), options);
        EXPECT_EQ(ExpectWellFormed(screen, options), 16);
        EXPECT_EQ(screen.clut[0], 127);
        EXPECT_EQ(screen.clut[1], 0);
    }
}

TEST(EncodeScreen, OptionsOutOfRangeStillGiveAScreen)
{
    // Callers refuse these; the core must still write a sound screen: counts are
    // clamped to 1-16, strength to 0-100, and entries take their low seven bits.
    struct Case {
        int colours;
        int strength;
        std::vector<int> fixed;
    };
    const Case cases[] = {{0, 100, {}}, {-4, 100, {}}, {99, -20, {}}, {16, 1000, {}},
                          {3, 100, {200, -1, 5, 5}}, {16, 100, std::vector<int>(40, 7)}};
    const LinearImage picture = PhotoLikePicture(14);
    for (const Case& c : cases) {
        EncodeOptions options;
        options.colours = c.colours;
        options.strength = c.strength;
        options.fixedPalette = c.fixed;
        const EncodedScreen screen = EncodeScreen(picture, options);
        ASSERT_EQ(screen.bytes.size(), 24617u);
        for (int n = 0; n < CLUT_ENTRIES; ++n) EXPECT_LT(screen.clut[n], 128);
        for (std::size_t n = 0; n < c.fixed.size() && n < CLUT_ENTRIES; ++n) EXPECT_EQ(screen.clut[n], c.fixed[n] & 127);
    }
}

TEST(EncodeScreen, StrengthZeroIsNoDithering)
{
    const LinearImage picture = PhotoLikePicture(5);
    EncodeOptions none;
    none.dither = Dither::None;
    EncodeOptions weak;
    weak.dither = Dither::FloydSteinberg;
    weak.strength = 0;
    EXPECT_EQ(EncodeScreen(picture, weak).bytes, EncodeScreen(picture, none).bytes);
}

TEST(EncodeScreen, OddSizesAndEmptyPicturesStillGiveAScreen)
{
    EncodeOptions options;
    EXPECT_EQ(ExpectWellFormed(EncodeScreen(LinearImage{}, options), options), 1) << "all black";
    EXPECT_EQ(ExpectWellFormed(EncodeScreen(CreateLinearImage(3, 700, {0.2f, 0.9f, 0.4f}), options), options), 16);
}

TEST(EncodeScreen, ValuesOutsideZeroToOneAreTakenAsBlackOrWhite)
{
    // A caller's picture with NaNs and light beyond white: the screen is that of the
    // picture with those values at 0 and 1.
    LinearImage wild = PhotoLikePicture(13);
    LinearImage tame = wild;
    for (std::size_t i = 0; i < wild.pixels.size(); i += 7) {
        wild.pixels[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : -3.0f;
        tame.pixels[i] = 0;
    }
    for (std::size_t i = 3; i < wild.pixels.size(); i += 11) {
        wild.pixels[i] = i % 2 ? std::numeric_limits<float>::infinity() : 5.0f;
        tame.pixels[i] = 1;
    }
    EncodeOptions options;
    const EncodedScreen screen = EncodeScreen(wild, options);
    ExpectWellFormed(screen, options);
    EXPECT_TRUE(screen.bytes == EncodeScreen(tame, options).bytes);
}

// The screen's picture through the path imgtoss4 takes: rendered, fitted, encoded.
Picture RoundTrip(const std::vector<std::uint8_t>& screen, int zoom)
{
    const LinearImage fitted = FitToScreen(LinearOfScreen(screen, zoom), GeometryOptions{});
    return Rendered(EncodeScreen(fitted, EncodeOptions{}).bytes, 1);
}

TEST(EncodeScreen, AScreensOwnPictureComesBackPixelForPixel)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> screen;
    };
    std::vector<std::uint8_t> fewColours = MakePhotoLike(7);
    for (int n = 0; n < CLUT_ENTRIES; ++n) fewColours[CLUT_OFFSET + n] = static_cast<std::uint8_t>(n % 3 == 0 ? 90 : 200 + n);
    std::vector<std::uint8_t> oneColour = MakeNoise(5);
    std::fill(oneColour.begin() + CLUT_OFFSET, oneColour.begin() + CLUT_OFFSET + CLUT_ENTRIES, 53);
    const Case cases[] = {
        {"test card", MakeTestCard()},
        {"photo-like 1", MakePhotoLike(1)},
        {"photo-like 2", MakePhotoLike(2)},
        {"noise 1", MakeNoise(1)},
        {"noise 3", MakeNoise(3)},
        {"entries repeated and from 128", fewColours},
        {"one colour", oneColour},
    };
    for (const Case& c : cases) {
        for (int zoom : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " at zoom " + std::to_string(zoom));
            EXPECT_TRUE(RoundTrip(c.screen, zoom).pixels == Rendered(c.screen, 1).pixels);
        }
    }
}

TEST(EncodeScreen, FlatAreaOfAChosenColourIsThatColourAlone)
{
    // A photo with a large flat block of one machine colour in its middle: whatever
    // the method, the block comes out as that colour, with no dither noise.
    LinearImage picture = PhotoLikePicture(6);
    test::FillRect(picture, 64, 48, 192, 144, 90);
    for (Dither method : ALL_METHODS) {
        SCOPED_TRACE(NameOf(method));
        EncodeOptions options;
        options.dither = method;
        const EncodedScreen screen = EncodeScreen(picture, options);
        const Picture shown = Rendered(screen.bytes, 1);
        ASSERT_NE(std::find(screen.clut.begin(), screen.clut.end(), 90), screen.clut.end()) << "the block's colour is chosen";
        int stray = 0;
        for (int y = 48; y < 144; ++y)
            for (std::size_t x = 64; x < 192; ++x)
                stray += MakeColour(shown.Row(y)[3 * x], shown.Row(y)[3 * x + 1], shown.Row(y)[3 * x + 2]) != MACHINE_PALETTE[90];
        EXPECT_EQ(stray, 0);
    }
}

TEST(EncodeScreen, SameInputSameBytesOnAnyThread)
{
    const LinearImage picture = PhotoLikePicture(8);
    EncodeOptions options;
    options.fixedPalette = {0};
    const std::vector<std::uint8_t> first = EncodeScreen(picture, options).bytes;
    std::vector<std::vector<std::uint8_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&] { result = EncodeScreen(picture, options).bytes; });
    for (auto& t : threads) t.join();
    for (const auto& result : results) EXPECT_TRUE(result == first);
}

// A screen of 16 distinct colours whose packing starts with head.
std::vector<std::uint8_t> ScreenStartingWith(const std::vector<std::uint8_t>& head)
{
    static constexpr Clut distinct = {0, 8, 7, 15, 112, 120, 119, 127, 34, 38, 102, 68, 85, 17, 51, 53};
    std::vector<std::uint8_t> numbers(SCREEN_PIXELS);
    for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<std::uint8_t>((i / 256 + i / 5) % 16);
    for (std::size_t i = 0; i < head.size(); ++i) {
        numbers[2 * i] = head[i] >> 4;
        numbers[2 * i + 1] = head[i] & 0x0F;
    }
    return PackScreen(numbers, distinct);
}

TEST(EncodeScreen, TheFirstBytesLookLikeNoOtherFormat)
{
    const std::pair<const char*, LinearImage> pictures[] = {
        {"photo-like", PhotoLikePicture(3)},
        {"starts with %!", LinearOfScreen(ScreenStartingWith({'%', '!', 'P', 'S'}))},
        {"starts with <?xml", LinearOfScreen(ScreenStartingWith({'<', '?', 'x', 'm', 'l'}))},
        {"starts with FF D8 FF", LinearOfScreen(ScreenStartingWith({0xFF, 0xD8, 0xFF}))},
        {"black", CreateLinearImage(SCREEN_WIDTH, SCREEN_HEIGHT)},
    };
    for (const auto& [name, picture] : pictures) {
        for (const std::vector<int>& fixed : {std::vector<int>{}, std::vector<int>{0}}) {
            SCOPED_TRACE(std::string(name) + (fixed.empty() ? "" : ", entry 0 fixed"));
            EncodeOptions options;
            options.fixedPalette = fixed;
            const EncodedScreen screen = EncodeScreen(picture, options);
            ExpectWellFormed(screen, options);
            EXPECT_TRUE(screen.plainHead);
            EXPECT_TRUE(HeadLooksLikeNoFormat(screen.bytes));
        }
    }
}

TEST(EncodeScreen, AFixedTableThatClashesIsWrittenAsAskedAndSaysSo)
{
    const std::vector<std::uint8_t> clashing = ScreenStartingWith({'%', 0x11, 0x11, 0x11});
    EncodeOptions options;
    options.dither = Dither::None;
    options.fixedPalette.assign(clashing.begin() + CLUT_OFFSET, clashing.begin() + CLUT_OFFSET + CLUT_ENTRIES);
    const EncodedScreen screen = EncodeScreen(LinearOfScreen(clashing), options);
    EXPECT_FALSE(screen.plainHead);
    EXPECT_TRUE(std::equal(clashing.begin(), clashing.begin() + RENDER_INPUT_SIZE, screen.bytes.begin()))
        << "every entry fixed: the numbering is the table's";
    options.fixedPalette.resize(1);
    EXPECT_TRUE(EncodeScreen(LinearOfScreen(clashing), options).plainHead) << "entries left free are enough";
}

TEST(DitherNames, EveryMethodHasOneName)
{
    std::set<std::string_view> names;
    for (Dither method : ALL_METHODS) {
        const std::string_view name = NameOf(method);
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(DitherFromName(name), method);
    }
    EXPECT_EQ(NameOf(Dither::FloydSteinberg), "floyd-steinberg");
    EXPECT_EQ(NameOf(Dither::SierraLite), "sierra-lite");
    EXPECT_EQ(NameOf(Dither::Auto), "auto");
    for (const char* bad : {"", "Floyd-Steinberg", "bayer", "fs", "none "}) EXPECT_FALSE(DitherFromName(bad)) << bad;
}

}  // namespace
}  // namespace ss4
