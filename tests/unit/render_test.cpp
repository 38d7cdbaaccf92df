#include <gtest/gtest.h>

#include <random>

#include "screen/render.h"
#include "tools/sample_screens.h"

namespace ss4 {
namespace {

using Screen = std::vector<std::uint8_t>;

Colour PixelAt(const Picture& p, int x, int y)
{
    const std::uint8_t* px = p.Row(y) + static_cast<std::size_t>(x) * 3;
    return MakeColour(px[0], px[1], px[2]);
}

// The closed rule, pixel by pixel, as an oracle independent of the renderer's tables.
Colour Expected(const Screen& s, int zoom, int x, int y)
{
    const std::uint8_t b = s[static_cast<std::size_t>(y / zoom) * 128 + x / (2 * zoom)];
    const int nibble = (x / zoom) % 2 == 0 ? b >> 4 : b & 15;
    return MACHINE_PALETTE[s[CLUT_OFFSET + nibble] & 0x7F];
}

Picture Render(const Screen& s, int zoom, Clut* clutOut = nullptr)
{
    Picture p = CreatePicture(zoom);
    Clut clut{};
    EXPECT_TRUE(RenderScreen(s, static_cast<std::int64_t>(s.size()), zoom, MACHINE_PALETTE, clut, p));
    if (clutOut) *clutOut = clut;
    return p;
}

class RenderAtZoom : public ::testing::TestWithParam<int> {};

TEST_P(RenderAtZoom, EveryPixelFollowsTheClosedRule)
{
    const int zoom = GetParam();
    std::mt19937 random(7);
    Screen noisy = MakeNoise(3);
    for (int i = 0; i < 16; ++i) noisy[CLUT_OFFSET + i] = static_cast<std::uint8_t>(random());  // includes >= 128
    for (const Screen& s : {MakeTestCard(), MakePhotoLike(2), noisy}) {
        const Picture p = Render(s, zoom);
        ASSERT_EQ(p.width, 256 * zoom);
        ASSERT_EQ(p.height, 192 * zoom);
        int wrong = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) wrong += PixelAt(p, x, y) != Expected(s, zoom, x, y);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_P(RenderAtZoom, HighNibbleIsTheLeftPixel)
{
    const int z = GetParam();
    Screen s(MIN_SCREEN_FILE_SIZE, 0);
    s[0] = 0x12;
    s[CLUT_OFFSET + 1] = 5;
    s[CLUT_OFFSET + 2] = 9;
    const Picture p = Render(s, z);
    for (int dy = 0; dy < z; ++dy) {
        for (int dx = 0; dx < z; ++dx) {
            EXPECT_EQ(PixelAt(p, dx, dy), MACHINE_PALETTE[5]);
            EXPECT_EQ(PixelAt(p, z + dx, dy), MACHINE_PALETTE[9]);
        }
    }
    EXPECT_EQ(PixelAt(p, 2 * z, 0), MACHINE_PALETTE[0]);
    EXPECT_EQ(PixelAt(p, 0, z), MACHINE_PALETTE[0]);  // the next row is not this byte
}

TEST_P(RenderAtZoom, LastByteIsTheBottomRightPair)
{
    const int z = GetParam();
    Screen s(MIN_SCREEN_FILE_SIZE, 0);
    s[PIXEL_AREA_SIZE - 1] = 0x34;
    s[CLUT_OFFSET + 3] = 127;
    s[CLUT_OFFSET + 4] = 8;
    const Picture p = Render(s, z);
    EXPECT_EQ(PixelAt(p, 254 * z, 191 * z), MACHINE_PALETTE[127]);
    EXPECT_EQ(PixelAt(p, 256 * z - 1, 192 * z - 1), MACHINE_PALETTE[8]);
    EXPECT_EQ(PixelAt(p, 253 * z, 191 * z), MACHINE_PALETTE[0]);
}

TEST_P(RenderAtZoom, OnlyThePixelAreaAndTableMatter)
{
    const int z = GetParam();
    Screen s = MakeTestCard();
    const Picture reference = Render(s, z);
    for (std::size_t i = RENDER_INPUT_SIZE; i < s.size(); ++i) s[i] = 0xFF;
    s.resize(100000, 0xAB);
    EXPECT_EQ(Render(s, z).pixels, reference.pixels);
}

TEST_P(RenderAtZoom, ALookUpEntryRecoloursOnlyItsColourNumber)
{
    const int z = GetParam();
    Screen s = MakeTestCard();  // colour 5 is a grey; make it white
    const Picture before = Render(s, z);
    s[CLUT_OFFSET + 5] = 127;
    const Picture after = Render(s, z);
    for (int y = 0; y < after.height; ++y) {
        for (int x = 0; x < after.width; ++x) {
            const std::uint8_t b = s[static_cast<std::size_t>(y / z) * 128 + x / (2 * z)];
            const int n = (x / z) % 2 == 0 ? b >> 4 : b & 15;
            ASSERT_EQ(PixelAt(after, x, y), n == 5 ? MACHINE_PALETTE[127] : PixelAt(before, x, y));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zoom, RenderAtZoom, ::testing::Values(1, 2));

TEST(Render, EntriesFrom128UseTheirLowSevenBits)
{
    Screen s(MIN_SCREEN_FILE_SIZE, 0x01);  // colour numbers 0 and 1
    s[CLUT_OFFSET + 0] = 128 + 53;
    s[CLUT_OFFSET + 1] = 255;
    const Picture p = Render(s, 1);
    EXPECT_EQ(PixelAt(p, 0, 0), MACHINE_PALETTE[53]);
    EXPECT_EQ(PixelAt(p, 1, 0), MACHINE_PALETTE[127]);
}

TEST(Render, AllZeroTableGivesBlack)
{
    Screen s = MakeTestCard();
    for (int i = 0; i < 16; ++i) s[CLUT_OFFSET + i] = 0;
    const Picture p = Render(s, 2);
    EXPECT_EQ(p.pixels, std::vector<std::uint8_t>(p.pixels.size(), 0));
}

TEST(Render, ZoomTwoIsZoomOneInTwoByTwoSquares)
{
    const Screen s = MakePhotoLike(5);
    const Picture one = Render(s, 1), two = Render(s, 2);
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 512; ++x) ASSERT_EQ(PixelAt(two, x, y), PixelAt(one, x / 2, y / 2));
}

TEST(Render, RefillsTheClutEveryTime)
{
    Screen s = MakeTestCard();
    Clut clut{};
    Render(s, 1, &clut);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(clut[i], s[CLUT_OFFSET + i]);
    s[CLUT_OFFSET + 3] = 99;
    Render(s, 1, &clut);
    EXPECT_EQ(clut[3], 99);
}

TEST(Render, GuardLeavesEverythingAsItWas)
{
    const Screen s = MakeTestCard();
    struct Case {
        const char* name;
        std::size_t bytes;
        std::int64_t size;
        int zoom;
        int pictureZoom;
    } cases[] = {
        {"nothing loaded", s.size(), -1, 2, 2},
        {"one byte short", s.size(), MIN_SCREEN_FILE_SIZE - 1, 2, 2},
        {"buffer lacks the table", RENDER_INPUT_SIZE - 1, MIN_SCREEN_FILE_SIZE, 2, 2},
        {"empty buffer", 0, MIN_SCREEN_FILE_SIZE, 1, 1},
        {"picture of the other zoom", s.size(), MIN_SCREEN_FILE_SIZE, 1, 2},
        {"zoom 3", s.size(), MIN_SCREEN_FILE_SIZE, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p = CreatePicture(c.pictureZoom);
        p.pixels[0] = 42;
        const auto before = p.pixels;
        Clut clut{};
        clut[0] = 7;
        EXPECT_FALSE(RenderScreen(std::span(s.data(), c.bytes), c.size, c.zoom, MACHINE_PALETTE, clut, p));
        EXPECT_EQ(p.pixels, before);
        EXPECT_EQ(clut[0], 7);
    }
    Picture p = CreatePicture(1);
    Clut clut{};
    EXPECT_TRUE(RenderScreen(std::span(s.data(), RENDER_INPUT_SIZE), MIN_SCREEN_FILE_SIZE, 1, MACHINE_PALETTE, clut, p));
}

}  // namespace
}  // namespace ss4
