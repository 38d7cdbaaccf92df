// imgtoss4 where decoders find damage, memory runs short and valgrind watches: one
// line of the tool's own for each picture that fails, and never a crash.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "tests/support/png_inspect.h"
#include "tests/support/process.h"

namespace ss4 {
namespace {

using test::RunProcess;
using test::TempDir;

constexpr std::size_t SCREEN_FILE_SIZE = 24617;

// A photo's worth of detail: smooth colour with grain in every pixel, which no encoder
// can make flat.
QImage MakePhoto(int width, int height, bool alpha = false)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525U + 1013904223U;
            const int grain = static_cast<int>(noise >> 28) - 8;
            const int r = std::clamp(255 * x / width + grain, 0, 255);
            const int g = std::clamp(255 * y / height - grain, 0, 255);
            const int b = std::clamp(128 + (x ^ y) % 64 - 32 + grain, 0, 255);
            line[x] = qRgba(r, g, b, alpha ? (x * 255 / width) : 255);
        }
    }
    return image;
}

// A drawing: a few flat colours in shapes with hard edges.
QImage MakeDrawing(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(250, 240, 200));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (x > width / 4 && x < width / 2 && y > height / 4) image.setPixel(x, y, qRgb(200, 30, 30));
            const int dx = x - 3 * width / 4;
            const int dy = y - height / 3;
            if (dx * dx + dy * dy < height * height / 25) image.setPixel(x, y, qRgb(20, 40, 160));
        }
    }
    return image;
}

bool Save(const QImage& image, const std::filesystem::path& path, const char* format)
{
    QImageWriter writer(QString::fromStdString(path.string()), format);
    return writer.write(image);
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// A PNG of these chunks, each with its right checksum.
std::vector<std::uint8_t> PngOf(const std::vector<Chunk>& chunks)
{
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk& chunk : chunks) {
        Put32(png, static_cast<std::uint32_t>(chunk.data.size()));
        std::vector<std::uint8_t> body(chunk.type.begin(), chunk.type.end());
        body.insert(body.end(), chunk.data.begin(), chunk.data.end());
        png.insert(png.end(), body.begin(), body.end());
        Put32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    }
    return png;
}

std::vector<std::uint8_t> Compressed(const std::vector<std::uint8_t>& raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> out(size);
    compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

// The chunks of a 32x24 8-bit RGB PNG; its rows (filter byte, then pixels) in raw.
std::vector<Chunk> PngChunks(std::vector<std::uint8_t>& raw)
{
    constexpr std::uint32_t W = 32, H = 24;
    std::vector<std::uint8_t> header;
    Put32(header, W);
    Put32(header, H);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    raw.clear();
    for (std::uint32_t y = 0; y < H; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < W * 3; ++x) raw.push_back(static_cast<std::uint8_t>(x * 8 + y));
    }
    return {{"IHDR", header}, {"IDAT", Compressed(raw)}, {"IEND", {}}};
}

// An uncompressed 8x8 RGB TIFF, its one strip last; cut, the strip is short.
std::vector<std::uint8_t> TiffOf(bool cut)
{
    const auto le16 = [](std::vector<std::uint8_t>& out, unsigned v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto le32 = [&](std::vector<std::uint8_t>& out, std::uint32_t v) {
        le16(out, v & 0xFFFFU);
        le16(out, v >> 16);
    };
    constexpr unsigned SIDE = 8, ENTRIES = 9, SHORT = 3, LONG = 4;
    constexpr std::uint32_t IFD_SIZE = 2 + ENTRIES * 12 + 4;
    constexpr std::uint32_t BITS_AT = 8 + IFD_SIZE, PIXELS_AT = BITS_AT + 6, PIXEL_BYTES = SIDE * SIDE * 3;
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0};
    le32(tiff, 8);
    le16(tiff, ENTRIES);
    const struct {
        unsigned tag, type, count;
        std::uint32_t value;
    } entries[ENTRIES] = {
        {256, SHORT, 1, SIDE},      {257, SHORT, 1, SIDE}, {258, SHORT, 3, BITS_AT},
        {259, SHORT, 1, 1},         {262, SHORT, 1, 2},    {273, LONG, 1, PIXELS_AT},
        {277, SHORT, 1, 3},         {278, SHORT, 1, SIDE}, {279, LONG, 1, PIXEL_BYTES},
    };
    for (const auto& e : entries) {
        le16(tiff, e.tag);
        le16(tiff, e.type);
        le32(tiff, e.count);
        le32(tiff, e.value);  // a SHORT sits in the first two bytes, little-endian
    }
    le32(tiff, 0);
    for (int i = 0; i < 3; ++i) le16(tiff, 8);
    for (std::uint32_t i = 0; i < (cut ? PIXEL_BYTES / 2 : PIXEL_BYTES); ++i) tiff.push_back(static_cast<std::uint8_t>(i * 7));
    return tiff;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ImgToSs4Decoders, ADamagedPictureIsOneLineOfTheToolsOwn)
{
    TempDir dir;
    std::vector<std::uint8_t> raw;
    const std::vector<Chunk> whole = PngChunks(raw);
    test::WriteBytes(dir / "whole-png.png", PngOf(whole));

    auto zeroWidth = whole;
    std::fill(zeroWidth[0].data.begin(), zeroWidth[0].data.begin() + 4, 0);
    auto badCodes = whole;
    // A deflate block of type 3, which does not exist.
    std::fill(badCodes[1].data.begin() + 2, badCodes[1].data.begin() + 12, 0xFF);
    auto shortData = whole;
    shortData[1].data = Compressed(std::vector<std::uint8_t>(raw.begin(), raw.begin() + static_cast<long>(raw.size() / 2)));
    const std::vector<Chunk> endFirst = {whole[0], whole[2], whole[1], whole[2]};

    const QImage picture = MakeDrawing(64, 48);
    ASSERT_TRUE(Save(picture, dir / "source.png", "png"));
    const auto gif = RunProcess({IMAGEMAGICK, (dir / "source.png").string(), (dir / "whole-gif.gif").string()});
    ASSERT_EQ(gif.exitCode, 0) << gif.err;
    const auto gifBytes = test::ReadBytes(dir / "whole-gif.gif");
    std::filesystem::remove(dir / "source.png");

    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* words;
    } cases[] = {
        {"zero-width.png", PngOf(zeroWidth), "Invalid IHDR data"},
        {"bad-codes.png", PngOf(badCodes), "IDAT: invalid block type"},
        {"short-data.png", PngOf(shortData), "Not enough image data"},
        {"end-first.png", PngOf(endFirst), "IEND: out of place"},
        {"cut-strip.tiff", TiffOf(true), "Read error at scanline 4294967295; got 96 bytes, expected 192"},
        {"cut.gif", std::vector<std::uint8_t>(gifBytes.begin(), gifBytes.begin() + static_cast<long>(gifBytes.size() / 2)),
         "the file ends early"},
        {"no-trailer.gif", std::vector<std::uint8_t>(gifBytes.begin(), gifBytes.end() - 1), "the file ends early"},
    };
    test::WriteBytes(dir / "whole-tiff.tiff", TiffOf(false));
    const std::string d = dir.path().string() + "/";
    std::vector<std::string> files = {d + "whole-png.png", d + "whole-tiff.tiff", d + "whole-gif.gif"};
    std::string expected;
    for (const auto& c : cases) {
        test::WriteBytes(dir / c.name, c.bytes);
        files.push_back(d + c.name);
        expected += "imgtoss4: " + d + c.name + ": damaged picture (" + c.words + ")\n";
    }
    TempDir out;
    std::vector<std::string> command = {IMGTOSS4, "-j", "3", "-o", out.path().string()};
    command.insert(command.end(), files.begin(), files.end());
    const auto r = RunProcess(command);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, expected) << "nothing of the decoders' own";
    EXPECT_EQ(r.out, "converted 3, failed " + std::to_string(std::size(cases)) + "\n");
    EXPECT_EQ(out.List(), (std::vector<std::string>{"whole-gif.ss4", "whole-png.ss4", "whole-tiff.ss4"}))
        << "the damaged pictures wrote nothing";
}

// Qt's BMP and XBM readers return a picture cut short without a word, its missing rows
// whatever memory held; its TGA reader takes only files with TGA 2.0's footer, and an
// uncompressed TGA without it looks like a cursor. Each whole picture reads as its PNG
// does (XBM, of two colours, as itself); each cut short ends early.
TEST(ImgToSs4Decoders, PicturesCutShortEndEarlyAndWholeOnesRead)
{
    TempDir dir;
    const QImage picture = MakeDrawing(64, 48);
    ASSERT_TRUE(Save(picture, dir / "drawing.png", "png"));
    ASSERT_TRUE(Save(picture, dir / "drawing.bmp", "bmp"));
    ASSERT_TRUE(Save(picture.convertToFormat(QImage::Format_Mono), dir / "drawing.xbm", "xbm"));
    // ImageMagick's TGA, uncompressed and without the footer; its rows top first (by
    // default it flags them bottom first, which readers then turn over).
    const auto made = RunProcess(
        {IMAGEMAGICK, (dir / "drawing.png").string(), "-orient", "TopLeft", (dir / "drawing.tga").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto converted = RunProcess({IMGTOSS4, "-q", (dir / "drawing.png").string()});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    const auto fromPng = test::ReadBytes(dir / "drawing.ss4");
    for (const char* name : {"drawing.bmp", "drawing.tga", "drawing.xbm"}) {
        SCOPED_TRACE(name);
        const auto r = RunProcess({IMGTOSS4, "-q", "-o", (dir / "same.ss4").string(), "-f", (dir / name).string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (std::string(name) != "drawing.xbm") {
            EXPECT_EQ(test::ReadBytes(dir / "same.ss4"), fromPng) << "not the PNG's picture";
        }
    }
    for (const char* name : {"drawing.bmp", "drawing.xbm", "drawing.tga"}) {
        const auto whole = test::ReadBytes(dir / name);
        for (const double kept : {0.5, 0.95}) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(kept));
            const auto cut = dir / ("cut-" + std::string(name));
            test::WriteBytes(cut, std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(whole.size() * kept)));
            const auto r = RunProcess({IMGTOSS4, "-q", "-o", (dir / "cut.ss4").string(), cut.string()});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "imgtoss4: " + cut.string() + ": damaged picture (the file ends early)\n");
            EXPECT_FALSE(std::filesystem::exists(dir / "cut.ss4"));
        }
    }
}

// PNG read through libpng gives the pixels Qt's reader gives, for every kind of PNG:
// what Qt decodes, written again as a plain RGBA PNG of 8 or 16 bits a channel, makes the
// very same screen (the plain kinds are held against other formats elsewhere).
TEST(ImgToSs4Decoders, PngOfEveryKindReadsAsQtReadsIt)
{
    TempDir dir;
    ASSERT_TRUE(Save(MakePhoto(300, 200, true), dir / "source.png", "png"));
    const struct {
        const char* name;
        std::vector<std::string> options;
    } kinds[] = {
        {"rgb8", {"-alpha", "off", "-define", "png:color-type=2"}},
        {"rgba8", {"-define", "png:color-type=6"}},
        {"rgb16", {"-alpha", "off", "-depth", "16", "-define", "png:color-type=2"}},
        {"rgba16", {"-depth", "16", "-define", "png:color-type=6"}},
        {"grey8", {"-alpha", "off", "-colorspace", "gray", "-define", "png:color-type=0", "-define", "png:bit-depth=8"}},
        {"grey2", {"-alpha", "off", "-colorspace", "gray", "-colors", "4", "-define", "png:color-type=0", "-define",
                   "png:bit-depth=2"}},
        {"grey-alpha", {"-colorspace", "gray", "-define", "png:color-type=4"}},
        {"palette", {"-alpha", "off", "-colors", "200", "-define", "png:color-type=3"}},
        {"palette-alpha", {"-channel", "A", "-threshold", "50%", "+channel", "-colors", "60", "PNG8:"}},
        {"interlaced", {"-interlace", "PNG", "-define", "png:color-type=6"}},
        {"gamma", {"-alpha", "off", "-gamma", "1.4", "-define", "png:exclude-chunk=sRGB,iCCP", "-define",
                   "png:include-chunk=gAMA,cHRM"}},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const auto png = dir / (std::string(kind.name) + "-png.png");
        const auto plain = dir / (std::string(kind.name) + "-plain.png");
        std::vector<std::string> command = {IMAGEMAGICK, (dir / "source.png").string()};
        command.insert(command.end(), kind.options.begin(), kind.options.end());
        // "PNG8:" names the output's format, and goes before its name.
        if (command.back() == "PNG8:") {
            command.back() += png.string();
        } else {
            command.push_back(png.string());
        }
        const auto made = RunProcess(command);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        QImage decoded;
        ASSERT_TRUE(QImageReader(QString::fromStdString(png.string())).read(&decoded));
        // In colour: libpng drops a colour profile from a grey PNG.
        decoded.convertTo(decoded.depth() > 32 ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
        ASSERT_TRUE(Save(decoded, plain, "png"));
        const auto r = RunProcess({IMGTOSS4, "-q", png.string(), plain.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto fromPng = test::ReadBytes(std::filesystem::path(png).replace_extension(".ss4"));
        EXPECT_EQ(fromPng.size(), SCREEN_FILE_SIZE);
        EXPECT_EQ(fromPng, test::ReadBytes(std::filesystem::path(plain).replace_extension(".ss4")));
    }
}

// Qt keeps every image plugin it loads until the process ends: loaded on a worker,
// they read its freed thread data at exit. Photos and drawings of every format Qt
// reads here, on several threads.
TEST(ImgToSs4Valgrind, PicturesOfEveryFormatLeaveNoErrors)
{
    if (SANITIZED) GTEST_SKIP() << "valgrind does not run programs built with the sanitizers";
    if (std::string(VALGRIND).empty()) GTEST_SKIP() << "valgrind is not installed (scripts/setup installs it)";
    TempDir dir;
    // The least encoding there is: valgrind runs the encoder fifty times slower.
    std::vector<std::string> command = {VALGRIND, "-q", "--error-exitcode=99", IMGTOSS4, "-q", "--dither", "none",
                                        "--colours", "2", "-j", "4", "-o"};
    TempDir out;
    command.push_back(out.path().string());
    std::set<std::string> covered;
    for (const QByteArray& key : QImageReader::supportedImageFormats()) {
        const std::string format = key.toStdString();
        // Icons hold no more than 256 pixels a side.
        const bool icon = format == "ico" || format == "cur" || format == "icns";
        const QImage pictures[] = {MakePhoto(icon ? 256 : 400, icon ? 192 : 300), MakeDrawing(160, 120)};
        for (int i = 0; i < 2; ++i) {
            const auto path = dir / ((i == 0 ? "photo-" : "drawing-") + format + "." + format);
            bool saved = Save(pictures[i], path, key.constData());
            if (!saved && format == "gif") {
                // Qt reads GIF but does not write it.
                const auto png = dir / "for-gif.png";
                saved = Save(pictures[i], png, "png") &&
                        RunProcess({IMAGEMAGICK, png.string(), path.string()}).exitCode == 0;
                std::filesystem::remove(png);
            }
            // What Qt writes must read back, else the format is one it reads only.
            if (!saved || QImageReader(QString::fromStdString(path.string())).read().isNull()) {
                std::filesystem::remove(path);
                continue;
            }
            covered.insert(format);
            command.push_back(path.string());
        }
    }
    for (const char* format : {"png", "jpeg", "gif", "bmp", "webp", "tiff"}) {
        EXPECT_EQ(covered.count(format), 1u) << format << " not tried";
    }
    const auto r = RunProcess(command);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(out.List().size(), command.size() - 13) << "a screen for every picture";
}

// A program (imgtoss4 unless named) under a limit of its address space (ulimit -v).
test::ProcessResult RunLimited(long kilobytes, const std::vector<std::string>& arguments,
                               const std::string& program = IMGTOSS4)
{
    std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -v \"$1\" && shift && exec \"$@\"", "sh",
                                        std::to_string(kilobytes), program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProcess(command);
}

class ImgToSs4Memory : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than the limits allow";
        // A 20-megapixel photo, as a camera makes: 80 MB decoded, 3 MB as a file.
        ASSERT_TRUE(Save(MakePhoto(5472, 3648), dir_ / "big.jpg", "jpeg"));
        ASSERT_TRUE(Save(MakePhoto(400, 300), dir_ / "small.png", "png"));
        ASSERT_TRUE(Save(MakePhoto(640, 480), dir_ / "medium.jpg", "jpeg"));
        files_ = {(dir_ / "big.jpg").string(), (dir_ / "small.png").string(), (dir_ / "medium.jpg").string()};
    }

    std::vector<std::string> Arguments(const char* jobs, const TempDir& out) const
    {
        std::vector<std::string> arguments = {"-j", jobs, "-o", out.path().string()};
        arguments.insert(arguments.end(), files_.begin(), files_.end());
        return arguments;
    }

    TempDir dir_;
    std::vector<std::string> files_;
};

// Short of memory, each picture fails alone with the reason, the others go on, and
// every screen written is whole: never a signal, never "damaged".
TEST_F(ImgToSs4Memory, APictureThatDoesNotFitFailsAlone)
{
    // A 20-megapixel photo does not fit in 160-175 MB; the smaller ones do, one at a time.
    for (const long megabytes : {160L, 175L}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        TempDir out;
        const auto r = RunLimited(megabytes * 1024, Arguments("1", out));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err, "imgtoss4: " + files_[0] + ": out of memory\n");
        EXPECT_EQ(r.out, "converted 2, failed 1\n");
        EXPECT_EQ(out.List(), (std::vector<std::string>{"medium.ss4", "small.ss4"}));
    }
    // Given the room, the same photo converts.
    TempDir out;
    const auto r = RunLimited(400L * 1024, {"-q", "-o", (out / "big.ss4").string(), files_[0]});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::ReadBytes(out / "big.ss4").size(), SCREEN_FILE_SIZE);
}

TEST_F(ImgToSs4Memory, AtEightyMegabytesEveryFailureSaysOutOfMemory)
{
    // Little is left beside the libraries: any picture may fail, on any thread.
    TempDir out;
    const auto r = RunLimited(80L * 1024, Arguments("3", out));
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << "no signal: " << r.exitCode << "\n" << r.err;
    std::size_t failed = 0;
    std::size_t at = 0;
    for (const std::string& line : Lines(r.err)) {
        while (at < files_.size() && line != "imgtoss4: " + files_[at] + ": out of memory") ++at;
        ASSERT_LT(at, files_.size()) << "not an input's out of memory, in order: " << line;
        ++failed;
    }
    EXPECT_GE(failed, 1u) << "the 20-megapixel photo cannot fit";
    EXPECT_EQ(r.out, "converted " + std::to_string(files_.size() - failed) + ", failed " + std::to_string(failed) + "\n");
    for (const auto& name : out.List()) EXPECT_EQ(test::ReadBytes(out / name).size(), SCREEN_FILE_SIZE) << name;
}

// A WebP's reader allocates its own picture and says nothing when it cannot, and a
// plugin that cannot be mapped leaves its format unread: under every limit the
// picture is converted or out of memory, never "damaged" or "not a picture", and a
// larger limit never does worse than a smaller one.
TEST(ToolsMemory, AWebpUnderEveryLimitIsConvertedOrOutOfMemory)
{
    if (SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than the limits allow";
    TempDir dir;
    const auto webp = dir / "photo.webp";
    ASSERT_TRUE(Save(MakePhoto(2400, 1800), webp, "webp"));
    bool converted = false;
    for (long megabytes = 66; megabytes <= 130; ++megabytes) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        std::filesystem::remove(dir / "photo.ss4");
        const auto r = RunLimited(megabytes * 1024, {"-q", webp.string()});
        if (r.exitCode == 127) continue;  // the loader could not map the libraries themselves
        if (r.exitCode == 0) {
            converted = true;
            EXPECT_EQ(test::ReadBytes(dir / "photo.ss4").size(), SCREEN_FILE_SIZE);
            continue;
        }
        EXPECT_FALSE(converted) << "converted under a smaller limit";
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "imgtoss4: " + webp.string() + ": out of memory\n");
    }
    EXPECT_TRUE(converted) << "never given the room: the test tried no limit that matters";
}

// A chunk is held whole to check its checksum before libpng reads it: the memory
// follows the bytes that come, not the length a short file claims; a chunk of over a
// gigabyte is never held.
TEST(ToolsMemory, AChunkLengthAShortFileClaimsCostsNothing)
{
    if (SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than the limits allow";
    TempDir dir;
    std::vector<std::uint8_t> raw;
    const std::vector<std::uint8_t> png = PngOf(PngChunks(raw));
    const std::size_t idat = 8 + 12 + 13;
    const struct {
        std::uint32_t claim;
        const char* failure;
    } cases[] = {
        {0x38000000U, "damaged picture (the file ends early)"},
        {0x7FFFFF00U, "picture too large (a PNG chunk of over 1 GB)"},
    };
    for (const auto& c : cases) {
        auto claims = png;
        for (int i = 0; i < 4; ++i) claims[idat + i] = static_cast<std::uint8_t>(c.claim >> (24 - 8 * i));
        claims.resize(idat + 100);
        test::WriteBytes(dir / "claims.png", claims);
        const auto r = RunLimited(160L * 1024, {(dir / "claims.png").string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "imgtoss4: " + (dir / "claims.png").string() + ": " + c.failure + "\n");
    }
}

// A JPEG of thousands of scans, each drawing the picture again, is refused before any
// is decoded; a progressive JPEG of the usual ten reads.
TEST(ImgToSs4Decoders, AJpegOfThousandsOfScansIsRefused)
{
    TempDir dir;
    QImageWriter writer(QString::fromStdString((dir / "progressive.jpg").string()), "jpeg");
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(MakePhoto(64, 48)));
    const auto jpeg = test::ReadBytes(dir / "progressive.jpg");
    // Its last scan, from its marker to the end of the picture, again and again.
    std::size_t lastScan = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) lastScan = i;
    }
    ASSERT_GT(lastScan, 0u);
    std::vector<std::uint8_t> bomb(jpeg.begin(), jpeg.end() - 2);
    for (int copy = 0; copy < 2000; ++copy) bomb.insert(bomb.end(), jpeg.begin() + static_cast<long>(lastScan), jpeg.end() - 2);
    bomb.insert(bomb.end(), {0xFF, 0xD9});
    test::WriteBytes(dir / "scan-bomb.jpg", bomb);
    const auto r = RunProcess({IMGTOSS4, "-q", (dir / "progressive.jpg").string(), (dir / "scan-bomb.jpg").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "imgtoss4: " + (dir / "scan-bomb.jpg").string() + ": picture too large (a JPEG of over 500 scans)\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "progressive.ss4"));
    EXPECT_FALSE(std::filesystem::exists(dir / "scan-bomb.ss4"));
}

// ss4topng and the thumbnailer need a few megabytes: at every limit around that,
// the picture is written whole or fails with the reason, never with a signal.
TEST(ToolsMemory, EveryLimitGivesAPictureOrOutOfMemory)
{
    if (SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than the limits allow";
    TempDir dir;
    const std::string screen = std::string(SAMPLES_DIR) + "/cat.ss4";
    const auto png = (dir / "cat.png").string();
    // Out of memory, wherever it ran out: in the PNG encoder too, never "unable to write".
    const struct {
        std::string program;
        std::vector<std::string> arguments;
        std::set<std::string> failures;
    } tools[] = {
        {SS4TOPNG, {"-q", "-f", "-z", "2", "-o", png, screen}, {"ss4topng: " + screen + ": out of memory\n"}},
        {SS4_THUMBNAILER, {"-s", "512", screen, png}, {"ss4-thumbnailer: " + screen + ": out of memory\n"}},
    };
    for (const auto& tool : tools) {
        std::set<int> outcomes;
        // In steps of a quarter of a megabyte, to meet the narrow band where the
        // libraries fit and the picture does not.
        for (long kilobytes = 4096; kilobytes <= 12288; kilobytes += 256) {
            SCOPED_TRACE(tool.program + " at " + std::to_string(kilobytes) + " kB");
            std::filesystem::remove(png);
            const auto r = RunLimited(kilobytes, tool.arguments, tool.program);
            // 127: the loader could not map the C library itself; the program never ran.
            ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1 || r.exitCode == 127) << r.exitCode << " " << r.err;
            outcomes.insert(r.exitCode);
            if (r.exitCode == 1) {
                EXPECT_EQ(tool.failures.count(r.err), 1u) << r.err;
                EXPECT_FALSE(std::filesystem::exists(png));
            }
            if (r.exitCode == 0) {
                EXPECT_GT(std::filesystem::file_size(png), 0u);
            }
        }
        EXPECT_EQ(outcomes.count(1), 1u) << "never short of memory: the test tried no limit that matters";
        EXPECT_EQ(outcomes.count(0), 1u) << "converts given the room";
    }
}

// Several jobs under a limit: a worker that runs out of memory fails its file alone,
// with nothing allocated outside its handling, so no limit ends the batch by a signal.
TEST(ToolsMemory, SeveralJobsUnderEveryLimitFailFilesNotTheProcess)
{
    if (SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than the limits allow";
    TempDir dir;
    std::vector<std::string> inputs;
    for (const char* name : {"a", "b", "c", "d"}) {
        inputs.push_back((dir / (std::string(name) + ".ss4")).string());
        std::filesystem::copy_file(std::string(SAMPLES_DIR) + "/cat.ss4", inputs.back());
    }
    std::set<int> outcomes;
    // Steps of a megabyte across where a thread's stack, the libraries and the
    // pictures meet.
    for (long megabytes = 16; megabytes <= 48; ++megabytes) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        TempDir out;
        std::vector<std::string> arguments = {"-f", "-j", "4", "-o", out.path().string()};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const auto r = RunLimited(megabytes * 1024, arguments, SS4TOPNG);
        ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1 || r.exitCode == 127) << r.exitCode << " " << r.err;
        outcomes.insert(r.exitCode);
        std::size_t at = 0;
        for (const std::string& line : Lines(r.err)) {
            while (at < inputs.size() && line != "ss4topng: " + inputs[at] + ": out of memory") ++at;
            ASSERT_LT(at, inputs.size()) << "not an input's out of memory, in order: " << line;
        }
        for (const auto& name : out.List()) EXPECT_GT(std::filesystem::file_size(out / name), 0u) << name;
    }
    EXPECT_EQ(outcomes.count(0), 1u) << "converts given the room";
}

}  // namespace
}  // namespace ss4
