#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "screen/decode.h"
#include "screen/picture.h"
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
    const std::optional<Clut> clut = DecodeScreen(s, zoom, MACHINE_PALETTE, p.pixels.data(), p.Stride());
    EXPECT_TRUE(clut.has_value());
    if (clutOut && clut) *clutOut = *clut;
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

INSTANTIATE_TEST_SUITE_P(Zoom, RenderAtZoom, ::testing::Values(1, 2, 3));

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

TEST(Render, ReturnsTheFilesTable)
{
    Screen s = MakeTestCard();
    Clut clut{};
    Render(s, 1, &clut);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(clut[i], s[CLUT_OFFSET + i]);
    s[CLUT_OFFSET + 3] = 99;
    Render(s, 1, &clut);
    EXPECT_EQ(clut[3], 99);
}

// Rows wider than a picture row, each followed by bytes that are none of the picture's.
struct PaddedRows {
    static constexpr std::uint8_t PAD = 0xA5;
    int zoom;
    std::size_t stride;
    std::vector<std::uint8_t> bytes;
    PaddedRows(int zoom, std::size_t padding)
        : zoom(zoom), stride(std::size_t{SCREEN_WIDTH} * zoom * 3 + padding),
          bytes(stride * SCREEN_HEIGHT * zoom, PAD)
    {
    }
};

TEST(Decode, WritesOnlyThePictureBytesOfEachRow)
{
    const Screen s = MakePhotoLike(4);
    for (const int zoom : {1, 2, 3}) {
        for (const std::size_t padding : {std::size_t{1}, std::size_t{13}, std::size_t{64}}) {
            SCOPED_TRACE(::testing::Message() << "zoom " << zoom << ", padding " << padding);
            PaddedRows rows(zoom, padding);
            ASSERT_TRUE(DecodeScreen(s, zoom, MACHINE_PALETTE, rows.bytes.data(), rows.stride));
            const Picture packed = Render(s, zoom);
            int wrongPixels = 0, touchedPadding = 0;
            for (int y = 0; y < packed.height; ++y) {
                const std::uint8_t* row = rows.bytes.data() + rows.stride * y;
                wrongPixels += !std::equal(row, row + packed.Stride(), packed.Row(y));
                touchedPadding += std::count_if(row + packed.Stride(), row + rows.stride,
                                                [](std::uint8_t b) { return b != PaddedRows::PAD; });
            }
            EXPECT_EQ(wrongPixels, 0);
            EXPECT_EQ(touchedPadding, 0);
        }
    }
}

// Every byte value in every byte column: column k of row j holds k + 3j (192 values of a
// column's 256), and the second screen shifts that by 64 rows for the other 64.
Screen EveryByteInEveryColumn(int half)
{
    Screen s(MIN_SCREEN_FILE_SIZE, 0);
    for (int j = 0; j < SCREEN_HEIGHT; ++j)
        for (int k = 0; k < ROW_BYTES; ++k) s[static_cast<std::size_t>(j) * ROW_BYTES + k] = (k + 3 * j + 192 * half) & 0xFF;
    const Clut table = {0, 127, 128, 255, 5, 64, 133, 99, 1, 126, 200, 17, 42, 77, 250, 3};  // sixteen colours
    std::copy(table.begin(), table.end(), s.begin() + CLUT_OFFSET);
    return s;
}

const char* NameOf(DecodePath path)
{
    switch (path) {
    case DecodePath::Portable: return "portable";
    case DecodePath::Ssse3: return "ssse3";
    case DecodePath::Avx2: return "avx2";
    }
    return "?";
}

// The shuffle paths store 16 or 32 bytes at a time; rows that start anywhere, and rows
// with bytes between them, must get the same pixels from every path and nothing else.
TEST(Decode, EveryPathPaintsTheRuleAtAnyAlignment)
{
    struct Case {
        int zoom;
        std::size_t offset;   // of the first row from a 64-byte boundary
        std::size_t padding;  // bytes after each row
    } cases[] = {
        {1, 0, 0}, {1, 1, 0}, {1, 16, 0}, {1, 17, 13}, {1, 31, 64},
        {2, 0, 0}, {2, 1, 0}, {2, 16, 0}, {2, 17, 13}, {2, 31, 64}, {2, 48, 1},
        {3, 0, 0}, {3, 17, 13},
    };
    std::vector<DecodePath> paths;
    for (DecodePath path : {DecodePath::Portable, DecodePath::Ssse3, DecodePath::Avx2}) {
        if (DecodePathAvailable(path)) paths.push_back(path);
    }
    for (const Screen& s : {EveryByteInEveryColumn(0), EveryByteInEveryColumn(1)}) {
        for (const Case& c : cases) {
            const std::size_t rowBytes = std::size_t{SCREEN_WIDTH} * c.zoom * 3;
            const std::size_t stride = rowBytes + c.padding;
            const int height = SCREEN_HEIGHT * c.zoom;
            for (DecodePath path : paths) {
                SCOPED_TRACE(::testing::Message() << NameOf(path) << ", zoom " << c.zoom << ", offset " << c.offset
                                                  << ", padding " << c.padding << ", byte 0x" << std::hex << int{s[0]});
                std::vector<std::uint8_t> buffer(64 + c.offset + stride * height + 64, PaddedRows::PAD);
                const std::size_t misalign = reinterpret_cast<std::uintptr_t>(buffer.data()) % 64;
                std::uint8_t* rows = buffer.data() + (64 - misalign) % 64 + c.offset;
                ASSERT_TRUE(DecodeScreenWith(path, s, c.zoom, MACHINE_PALETTE, rows, stride));
                int wrongPixels = 0;
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < SCREEN_WIDTH * c.zoom; ++x) {
                        const std::uint8_t* px = rows + stride * y + static_cast<std::size_t>(x) * 3;
                        wrongPixels += MakeColour(px[0], px[1], px[2]) != Expected(s, c.zoom, x, y);
                    }
                }
                EXPECT_EQ(wrongPixels, 0);
                // Outside the rows: before the first, after each, and after the last.
                int touched = 0;
                for (std::size_t i = 0; i < buffer.size(); ++i) {
                    const std::ptrdiff_t at = buffer.data() + i - rows;
                    const bool inRow = at >= 0 && at < static_cast<std::ptrdiff_t>(stride) * height &&
                                       static_cast<std::size_t>(at) % stride < rowBytes;
                    touched += !inRow && buffer[i] != PaddedRows::PAD;
                }
                EXPECT_EQ(touched, 0);
            }
        }
    }
}

TEST(Decode, DecodeScreenTakesTheFastestPath)
{
    const Screen s = MakeNoise(11);
    Picture fastest = CreatePicture(2);
    ASSERT_TRUE(DecodeScreenWith(FastestDecodePath(), s, 2, MACHINE_PALETTE, fastest.pixels.data(), fastest.Stride()));
    EXPECT_EQ(Render(s, 2).pixels, fastest.pixels);
    EXPECT_TRUE(DecodePathAvailable(DecodePath::Portable));
}

TEST(Decode, ReadsNoFurtherThanTheTable)
{
    const Screen s = MakeTestCard();
    const Picture whole = Render(s, 1);
    const Screen head(s.begin(), s.begin() + RENDER_INPUT_SIZE);
    EXPECT_EQ(Render(head, 1).pixels, whole.pixels);
}

TEST(Decode, BadArgumentsWriteNothing)
{
    const Screen s = MakeTestCard();
    const std::size_t stride1 = std::size_t{SCREEN_WIDTH} * 3;
    struct Case {
        const char* name;
        std::size_t bytes;
        int zoom;
        std::size_t stride;
        bool noRows;
    } cases[] = {
        {"empty screen", 0, 1, stride1, false},
        {"a byte short of the table", RENDER_INPUT_SIZE - 1, 1, stride1, false},
        {"zoom 0", s.size(), 0, stride1, false},
        {"negative zoom", s.size(), -1, stride1, false},
        {"zoom beyond the largest", s.size(), MAX_DECODE_ZOOM + 1, stride1 * (MAX_DECODE_ZOOM + 1), false},
        {"rows a byte narrower than a picture row", s.size(), 1, stride1 - 1, false},
        {"rows of zoom 1 for zoom 2", s.size(), 2, stride1, false},
        {"no rows", s.size(), 1, stride1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> rows(stride1 * SCREEN_HEIGHT, PaddedRows::PAD);
        const auto before = rows;
        EXPECT_FALSE(DecodeScreen(std::span(s.data(), c.bytes), c.zoom, MACHINE_PALETTE,
                                  c.noRows ? nullptr : rows.data(), c.stride));
        EXPECT_EQ(rows, before);
    }
}

TEST(Decode, TheLargestZoomPaintsEverySquare)
{
    const Screen s = MakeNoise(9);
    const Picture one = Render(s, 1);
    const Picture big = Render(s, MAX_DECODE_ZOOM);
    int wrong = 0;
    for (int y = 0; y < big.height; y += 5)
        for (int x = 0; x < big.width; ++x)
            wrong += PixelAt(big, x, y) != PixelAt(one, x / MAX_DECODE_ZOOM, y / MAX_DECODE_ZOOM);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace ss4
