// imgtoss4 as a user runs it: pictures of every common format in, screens out, with
// the batch behaviour of ss4topng.
#include <gtest/gtest.h>

#include <QColorSpace>
#include <QImage>
#include <QImageWriter>

#include <cmath>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "encode/linear_image.h"
#include "encode/measure.h"
#include "encode/scielab.h"
#include "tests/support/child.h"
#include "tests/support/png_inspect.h"
#include "tests/support/process.h"
#include "tests/support/rendered.h"
#include "tests/tools/tool_process.h"
#include "tools/sample_screens.h"

namespace ss4 {
namespace {

using test::Rendered;
using test::RunProcess;
using test::TempDir;

constexpr std::size_t FILE_SIZE = 24617;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Command(std::vector<std::string> options, const std::vector<std::string>& files)
{
    options.insert(options.begin(), IMGTOSS4);
    options.insert(options.end(), files.begin(), files.end());
    return options;
}

// A photo-like picture no screen can show exactly: smooth gradients in every hue, a
// bright disc and a dark bar, at any size.
QImage MakePicture(int width, int height, std::uint32_t seed = 1)
{
    QImage image(width, height, QImage::Format_RGB32);
    const double phase = seed * 0.7;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            const double v = static_cast<double>(y) / height;
            int r = static_cast<int>(127.5 + 127.5 * std::sin(6.0 * u + phase));
            int g = static_cast<int>(255 * v);
            int b = static_cast<int>(127.5 + 127.5 * std::cos(4.0 * (u + v) - phase));
            if ((u - 0.7) * (u - 0.7) + (v - 0.4) * (v - 0.4) < 0.02) r = g = b = 250;
            if (v > 0.8 && u < 0.3) r = g = b = 10;
            image.setPixel(x, y, qRgb(r, g, b));
        }
    }
    return image;
}

void Save(const QImage& image, const std::filesystem::path& path, const char* format = nullptr)
{
    QImageWriter writer(QString::fromStdString(path.string()), format);
    ASSERT_TRUE(writer.write(image)) << path << ": " << writer.errorString().toStdString();
}

// The screen's colour numbers as its picture shows them, one per pixel.
std::vector<int> ColourNumbers(const std::vector<std::uint8_t>& screen)
{
    std::vector<int> numbers;
    for (std::size_t i = 0; i < PIXEL_AREA_SIZE; ++i) {
        numbers.push_back(screen[i] >> 4);
        numbers.push_back(screen[i] & 15);
    }
    return numbers;
}

// What every screen written must hold: its size, a table of machine colours, distinct
// where chosen (an entry left unused may repeat entry 0), the table again and 0xFF
// behind it, and pixels only of the first colours entries.
void ExpectWellFormed(const std::vector<std::uint8_t>& screen, int colours, const std::vector<int>& fixed = {})
{
    ASSERT_EQ(screen.size(), FILE_SIZE);
    std::set<int> used;
    for (int n : ColourNumbers(screen)) {
        ASSERT_LT(n, colours) << "a pixel uses an entry beyond --colours";
        used.insert(n);
    }
    std::set<int> seen;
    for (int i = 0; i < 16; ++i) {
        const int entry = screen[CLUT_OFFSET + i];
        EXPECT_LT(entry, 128) << "entry " << i;
        const bool distinct = seen.insert(entry).second;
        if (i >= colours || !distinct) {
            EXPECT_EQ(entry, screen[CLUT_OFFSET]) << "entry " << i << " repeats another than entry 0";
            EXPECT_EQ(used.count(i), 0u) << "a repeated entry " << i << " is used";
        }
        EXPECT_EQ(screen[CLUT_OFFSET + 16 + i], entry) << "the table a second time";
    }
    for (std::size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(screen[CLUT_OFFSET + i], fixed[i]) << "fixed entry " << i;
    for (std::size_t i = CLUT_OFFSET + 32; i < FILE_SIZE; ++i) EXPECT_EQ(screen[i], 0xFF) << "byte " << i;
}

TEST(ImgToSs4, AScreenMadeIntoAPictureComesBackPixelForPixel)
{
    TempDir dir;
    struct Screen {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Screen screens[] = {
        {"testcard", MakeTestCard()},
        {"photo1", MakePhotoLike(1)},
        {"photo2", MakePhotoLike(2)},
        {"photo3", MakePhotoLike(3)},
        {"noise", MakeNoise(4)},
    };
    for (const Screen& screen : screens) {
        const auto source = dir / (std::string(screen.name) + ".ss4");
        test::WriteBytes(source, screen.bytes);
        for (int zoom : {1, 2}) {
            SCOPED_TRACE(std::string(screen.name) + " at zoom " + std::to_string(zoom));
            const auto png = dir / (std::string(screen.name) + "-" + std::to_string(zoom) + ".png");
            const auto made = RunProcess({SS4TOPNG, "-f", "-z", std::to_string(zoom), "-o", png.string(), source.string()});
            ASSERT_EQ(made.exitCode, 0) << made.err;
            const auto r = RunProcess({IMGTOSS4, "-q", png.string()});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const auto back = test::ReadBytes(std::filesystem::path(png).replace_extension(".ss4"));
            ExpectWellFormed(back, 16);
            EXPECT_EQ(Rendered(back, 1).pixels, Rendered(screen.bytes, 1).pixels);
        }
    }
}

TEST(ImgToSs4, EveryOptionGivesAWellFormedScreen)
{
    TempDir dir;
    Save(MakePicture(400, 300), dir / "picture.png");
    struct OptionCase {
        std::vector<std::string> options;
        int colours;
        std::vector<int> fixed;
    };
    const OptionCase cases[] = {
        {{}, 16, {}},
        {{"--colours", "4"}, 4, {}},
        {{"--colors", "1"}, 1, {}},
        {{"--palette", "0"}, 16, {0}},
        {{"--palette", "127,8,0", "--colours", "5"}, 5, {127, 8, 0}},
        {{"--palette", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"}, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {{"--dither", "none"}, 16, {}},
        {{"--dither", "floyd-steinberg", "--strength", "50"}, 16, {}},
        {{"--dither", "atkinson"}, 16, {}},
        {{"--dither", "sierra-lite"}, 16, {}},
        {{"--dither", "jarvis", "--strength", "0"}, 16, {}},
        {{"--dither", "bayer4"}, 16, {}},
        {{"--dither", "bayer8", "--colours", "8"}, 8, {}},
        {{"--dither", "pattern"}, 16, {}},
        {{"--dither", "auto", "--fill"}, 16, {}},
        {{"--stretch", "--resample", "nearest"}, 16, {}},
        {{"--pixel-aspect", "6:5", "--background", "53"}, 16, {}},
    };
    for (const OptionCase& test : cases) {
        std::string name;
        for (const auto& o : test.options) name += o + " ";
        SCOPED_TRACE(name);
        const auto out = dir / "out.ss4";
        const auto r = RunProcess(Command(test.options, {"-f", "-q", "-o", out.string(), (dir / "picture.png").string()}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ExpectWellFormed(test::ReadBytes(out), test.colours, test.fixed);
    }
}

TEST(ImgToSs4, ReadsEveryCommonFormat)
{
    TempDir dir;
    const QImage picture = MakePicture(320, 240, 2);
    Save(picture, dir / "p.png");
    const auto reference = RunProcess({IMGTOSS4, "-q", "-o", (dir / "reference.ss4").string(), (dir / "p.png").string()});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const auto expected = test::ReadBytes(dir / "reference.ss4");
    struct FormatCase {
        const char* file;
        const char* format;
        bool lossless;
    };
    const FormatCase cases[] = {
        {"p.jpg", "jpeg", false}, {"p.gif", "gif", false}, {"p.bmp", "bmp", true},
        {"p.webp", "webp", false}, {"p.tiff", "tiff", true}, {"misnamed.gif", "png", true},
    };
    for (const FormatCase& test : cases) {
        SCOPED_TRACE(test.file);
        if (test.format == std::string("gif")) {
            // Qt reads GIF but does not write it.
            const auto made = RunProcess({IMAGEMAGICK, (dir / "p.png").string(), (dir / test.file).string()});
            ASSERT_EQ(made.exitCode, 0) << made.err;
        } else {
            Save(picture, dir / test.file, test.format);
        }
        const auto r = RunProcess({IMGTOSS4, "-q", "-f", (dir / test.file).string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto screen = test::ReadBytes(std::filesystem::path(dir / test.file).replace_extension(".ss4"));
        ExpectWellFormed(screen, 16);
        if (test.lossless) {
            EXPECT_EQ(screen, expected) << "the same pixels make the same screen";
        }
    }
}

// A flat picture whose colour is a machine colour comes out as that colour alone.
int OnlyColourOf(const std::vector<std::uint8_t>& screen)
{
    const Picture picture = Rendered(screen, 1);
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        colours.insert(MakeColour(picture.pixels[i], picture.pixels[i + 1], picture.pixels[i + 2]));
    }
    if (colours.size() != 1) return -1;
    for (int i = 0; i < PALETTE_ENTRIES; ++i) {
        if (MACHINE_PALETTE[i] == *colours.begin()) return i;
    }
    return -1;
}

TEST(ImgToSs4, TransparencyOrientationAndColourProfilesAreHonoured)
{
    TempDir dir;
    // Fully transparent red: only the background may show.
    QImage clear(300, 200, QImage::Format_ARGB32);
    clear.fill(qRgba(255, 0, 0, 0));
    Save(clear, dir / "clear.png");
    auto r = RunProcess({IMGTOSS4, "-q", "--background", "53", (dir / "clear.png").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(OnlyColourOf(test::ReadBytes(dir / "clear.ss4")), 53);

    // Stored 73 in a profile with linear light is sRGB 146, the grey of entry 112;
    // read as sRGB it would be 73, entry 7.
    QImage linear(256, 192, QImage::Format_RGB32);
    linear.fill(qRgb(73, 73, 73));
    linear.setColorSpace(QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Linear));
    Save(linear, dir / "linear.png");
    r = RunProcess({IMGTOSS4, "-q", (dir / "linear.png").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(OnlyColourOf(test::ReadBytes(dir / "linear.ss4")), 112);

    // Stored upright as 192x256 with the top half black, shown turned a quarter
    // clockwise: 256x192 with the right half black.
    QImage upright(192, 256, QImage::Format_RGB32);
    upright.fill(qRgb(255, 255, 255));
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 192; ++x) upright.setPixel(x, y, qRgb(0, 0, 0));
    }
    for (const char* format : {"jpeg", "tiff"}) {
        SCOPED_TRACE(format);
        const auto file = dir / (std::string("turned-") + format + ".picture");
        QImageWriter writer(QString::fromStdString(file.string()), format);
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        ASSERT_TRUE(writer.write(upright));
        r = RunProcess({IMGTOSS4, "-q", "--dither", "none", file.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Picture shown = Rendered(test::ReadBytes(std::filesystem::path(file).replace_extension(".ss4")), 1);
        EXPECT_EQ(shown.Row(96)[std::size_t{3} * 20], 255) << "left half white";
        EXPECT_EQ(shown.Row(96)[std::size_t{3} * 235], 0) << "right half black";
    }
}

// A PNG that claims width x height one-bit pixels, every row zero: a few hundred
// kilobytes that decode to gigabytes.
std::vector<std::uint8_t> MakeBombPng(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&png](const char* type, const std::vector<std::uint8_t>& data) {
        const auto put32 = [&png](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(v >> s));
        };
        put32(static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        put32(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    std::vector<std::uint8_t> header;
    for (std::uint32_t v : {width, height}) {
        for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<std::uint8_t>(v >> s));
    }
    header.insert(header.end(), {1, 0, 0, 0, 0});  // 1-bit grey
    chunk("IHDR", header);
    z_stream stream{};
    deflateInit(&stream, 9);
    const std::vector<std::uint8_t> row((width + 7) / 8 + 1, 0);
    std::vector<std::uint8_t> out(1 << 16);
    std::vector<std::uint8_t> idat;
    for (std::uint32_t y = 0; y < height; ++y) {
        stream.next_in = const_cast<Bytef*>(row.data());
        stream.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            idat.insert(idat.end(), out.data(), out.data() + (out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return png;
}

TEST(ImgToSs4Batch, BadPicturesFailAloneNamingTheFile)
{
    TempDir dir;
    Save(MakePicture(200, 150, 1), dir / "good1.png");
    Save(MakePicture(640, 480, 2), dir / "good2.jpg");
    test::WriteBytes(dir / "empty.png", {});
    test::WriteBytes(dir / "text.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', '\n'});
    const auto bomb = MakeBombPng(30000, 30000);
    ASSERT_LT(bomb.size(), 1u << 20);
    test::WriteBytes(dir / "bomb.png", bomb);
    std::filesystem::create_directory(dir / "folder.png");
    auto truncated = test::ReadBytes(dir / "good1.png");
    truncated.resize(60);
    test::WriteBytes(dir / "cut.png", truncated);
    test::WriteBytes(dir / "locked.png", test::ReadBytes(dir / "good1.png"));
    ::chmod((dir / "locked.png").c_str(), 0);
    ::chmod(dir.path().c_str(), 0777);

    const std::string d = dir.path().string() + "/";
    const std::vector<std::string> files = {d + "good1.png", d + "empty.png", d + "text.jpg", d + "bomb.png",
                                            d + "folder.png", d + "missing.png", d + "cut.png", d + "locked.png",
                                            d + "good2.jpg"};
    const std::vector<std::string> expected = {
        "imgtoss4: " + d + "empty.png: empty file\n",
        "imgtoss4: " + d + "text.jpg: not a picture (no reader for its format)\n",
        "imgtoss4: " + d + "bomb.png: picture too large (30000x30000 pixels; at most 50 megapixels)\n",
        "imgtoss4: " + d + "folder.png: unable to read (Is a directory)\n",
        "imgtoss4: " + d + "missing.png: unable to read (No such file or directory)\n",
        "imgtoss4: " + d + "cut.png: ",
        "imgtoss4: " + d + "locked.png: unable to read (Permission denied)\n",
    };
    // As nobody, so that the locked file is locked; the folder is everyone's.
    for (const std::string jobs : {"1", "8"}) {
        SCOPED_TRACE(jobs);
        const int code = test::RunInChild(
            [&] {
                std::filesystem::remove(d + "good1.ss4");
                std::filesystem::remove(d + "good2.ss4");
                const auto r = RunProcess(Command({"-j", jobs}, files));
                std::size_t at = 0;
                for (const std::string& message : expected) {
                    const std::size_t found = r.err.find(message, at);
                    if (found == std::string::npos) {
                        std::fprintf(stderr, "missing in order: %s\nin: %s\n", message.c_str(), r.err.c_str());
                        return 1;
                    }
                    at = found + message.size();
                }
                if (r.out != "converted 2, failed 7\n") return 2;
                return r.exitCode;
            },
            /*asNobody=*/true);
        EXPECT_EQ(code, 1);
        std::vector<std::string> screens;
        for (const auto& name : dir.List()) {
            if (std::filesystem::path(name).extension() == ".ss4") screens.push_back(name);
        }
        EXPECT_EQ(screens, (std::vector<std::string>{"good1.ss4", "good2.ss4"})) << "only the good pictures";
    }
}

// The offset of the first chunk of type in a PNG.
std::size_t ChunkAt(const std::vector<std::uint8_t>& png, const char* type)
{
    for (std::size_t at = 8; at + 8 <= png.size();) {
        if (std::equal(type, type + 4, png.begin() + static_cast<std::ptrdiff_t>(at) + 4)) return at;
        at += 12 + ((std::size_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]);
    }
    return png.size();
}

// A picture cut short or damaged fails in the decoder's words, one line per file and
// nothing else on standard error (libpng would print its own "libpng error: ...").
TEST(ImgToSs4Batch, ADamagedPictureFailsInTheDecodersWords)
{
    TempDir dir;
    Save(MakePicture(640, 480), dir / "whole.jpg");
    Save(MakePicture(640, 480), dir / "whole.png");
    auto jpeg = test::ReadBytes(dir / "whole.jpg");
    jpeg.resize(jpeg.size() / 3);
    test::WriteBytes(dir / "cut.jpg", jpeg);
    auto png = test::ReadBytes(dir / "whole.png");
    const auto half = png.size() / 2;
    auto cut = png;
    cut.resize(half);
    test::WriteBytes(dir / "short.png", cut);
    auto flipped = png;
    flipped[ChunkAt(png, "IDAT") + 100] ^= 0x10;
    test::WriteBytes(dir / "flipped.png", flipped);
    auto noEnd = png;
    noEnd.resize(ChunkAt(png, "IEND"));
    test::WriteBytes(dir / "no-end.png", noEnd);
    // libpng only warns of an ancillary chunk's bad CRC and reads the picture.
    auto text = png;
    const std::vector<std::uint8_t> chunk = {0, 0, 0, 3, 't', 'E', 'X', 't', 'a', 0, 'b', 1, 2, 3, 4};
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(ChunkAt(png, "IDAT")), chunk.begin(), chunk.end());
    test::WriteBytes(dir / "bad-text.png", text);

    const std::string d = dir.path().string() + "/";
    const auto r = RunProcess({IMGTOSS4, "-j", "2", d + "cut.jpg", d + "short.png", d + "flipped.png", d + "no-end.png",
                               d + "bad-text.png"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "imgtoss4: " + d + "cut.jpg: damaged picture (Corrupt JPEG data: premature end of data segment)\n" +
                         "imgtoss4: " + d + "short.png: damaged picture (the file ends early)\n" +
                         "imgtoss4: " + d + "flipped.png: damaged picture (IDAT: CRC error)\n" +
                         "imgtoss4: " + d + "no-end.png: damaged picture (the file ends early)\n");
    EXPECT_EQ(r.out, "converted 1, failed 4\n");
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"bad-text.png", "bad-text.ss4", "cut.jpg", "flipped.png",
                                                    "no-end.png", "short.png", "whole.jpg", "whole.png"}));
    // Whole, the same pictures convert, the PNG from a pipe too.
    const auto whole = RunProcess({"/bin/sh", "-c", "exec \"$1\" -q \"$2\" && cat \"$3\" | exec \"$1\" -q -o \"$4\" /dev/stdin",
                                   "sh", IMGTOSS4, d + "whole.jpg", d + "whole.png", d + "piped.ss4"});
    EXPECT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
}

TEST(ImgToSs4Batch, APictureComesThroughAPipe)
{
    TempDir dir;
    Save(MakePicture(300, 200), dir / "a.png");
    const auto direct = RunProcess({IMGTOSS4, "-q", (dir / "a.png").string()});
    ASSERT_EQ(direct.exitCode, 0) << direct.err;
    const auto piped = RunProcess({"/bin/sh", "-c", "cat \"$1\" | exec \"$2\" -q -o \"$3\" /dev/stdin", "sh",
                                   (dir / "a.png").string(), IMGTOSS4, (dir / "piped.ss4").string()});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(test::ReadBytes(dir / "piped.ss4"), test::ReadBytes(dir / "a.ss4"));
}

// /dev/stdin (or a FIFO, or a device) gives no name for the screen to be written
// under: the screen would go into /dev. Without -o it is a usage error, nothing written.
TEST(ImgToSs4Batch, APipeOrADeviceNeedsOutput)
{
    TempDir dir;
    Save(MakePicture(300, 200), dir / "a.png");
    std::filesystem::create_symlink("/dev/stdin", dir / "in.png");
    std::filesystem::create_symlink("/dev/zero", dir / "zero.png");
    ASSERT_EQ(::mkfifo((dir / "nobody-writes.png").c_str(), 0666), 0);
    const std::string d = dir.path().string() + "/";
    const std::string usage = "usage: imgtoss4 [options] [-o OUTPUT] [-f] [-j N] [-q] PICTURE...\n";
    const auto pipe = RunProcess({"/bin/sh", "-c", "cat \"$1\" | exec \"$2\" \"$1\" \"$3\"", "sh", d + "a.png",
                                  IMGTOSS4, d + "in.png"});
    EXPECT_EQ(pipe.exitCode, 2);
    EXPECT_EQ(pipe.err, "imgtoss4: " + d + "in.png: reading a pipe needs -o\n" + usage);
    const auto fifo = RunProcess({IMGTOSS4, d + "nobody-writes.png"});
    EXPECT_EQ(fifo.exitCode, 2);
    EXPECT_EQ(fifo.err, "imgtoss4: " + d + "nobody-writes.png: reading a pipe needs -o\n" + usage);
    const auto device = RunProcess({IMGTOSS4, d + "zero.png"});
    EXPECT_EQ(device.exitCode, 2);
    EXPECT_EQ(device.err, "imgtoss4: " + d + "zero.png: reading a device needs -o\n" + usage);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.png", "in.png", "nobody-writes.png", "zero.png"}))
        << "nothing is written";

    // With -o they are read, or fail alone with their reasons.
    std::filesystem::create_directory(dir / "out");
    const auto r = RunProcess({IMGTOSS4, "-o", d + "out", d + "nobody-writes.png", "/dev/zero"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "imgtoss4: " + d + "nobody-writes.png: not a picture (no reader for its format)\n" +
                         "imgtoss4: /dev/zero: unable to read (not a file)\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

TEST(ImgToSs4Batch, ABombIsRefusedBeforeItsPixelsAreHeld)
{
    TempDir dir;
    test::WriteBytes(dir / "bomb.png", MakeBombPng(30000, 30000));
    // Largest resident size of the tool, read in a child that waits for it alone.
    const int code = test::RunInChild([&] {
        const auto r = RunProcess({IMGTOSS4, (dir / "bomb.png").string()});
        struct rusage usage {};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        const long megabytes = usage.ru_maxrss / 1024;
        if (r.exitCode != 1 || !Contains(r.err, "picture too large")) return 1;
        return megabytes < 400 ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << "2: the tool held hundreds of megabytes";
    EXPECT_EQ(dir.List(), std::vector<std::string>{"bomb.png"});
}

TEST(ImgToSs4Batch, UnwritableOutputsAreReportedAndTheRestConverted)
{
    TempDir dir;
    Save(MakePicture(300, 200), dir / "a.png");
    Save(MakePicture(300, 200, 2), dir / "b.png");
    const std::string missing = (dir / "no" / "a.ss4").string();
    const auto r = RunProcess({IMGTOSS4, "-o", missing, (dir / "a.png").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "imgtoss4: " + missing + ": unable to write (No such file or directory)\n");

    std::filesystem::create_directory(dir / "ro");
    std::filesystem::create_directory(dir / "rw");
    ::chmod((dir / "ro").c_str(), 0555);
    ::chmod((dir / "rw").c_str(), 0777);
    ::chmod(dir.path().c_str(), 0755);
    const int code = test::RunInChild(
        [&] {
            const auto ro = RunProcess({IMGTOSS4, "-q", "-o", (dir / "ro").string(), (dir / "a.png").string(),
                                        (dir / "b.png").string()});
            const auto rw = RunProcess({IMGTOSS4, "-q", "-o", (dir / "rw").string(), (dir / "b.png").string()});
            const bool reported = ro.exitCode == 1 && Contains(ro.err, "ro/a.ss4: unable to write (Permission denied)") &&
                                  Contains(ro.err, "ro/b.ss4: unable to write (Permission denied)");
            return reported && rw.exitCode == 0 ? 0 : 1;
        },
        /*asNobody=*/true);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "ro"));
    EXPECT_EQ(test::ReadBytes(dir / "rw" / "b.ss4").size(), FILE_SIZE);
}

TEST(ImgToSs4Batch, NamesExistingScreensAndInputs)
{
    TempDir dir;
    const QImage picture = MakePicture(300, 200);
    for (const char* name : {"photo.jpg", "noext", "pic.tar.png", ".hidden", "dotted."}) {
        Save(picture, dir / name, "png");
    }
    const std::string d = dir.path().string() + "/";
    const auto r = RunProcess({IMGTOSS4, "-q", d + "photo.jpg", d + "noext", d + "pic.tar.png", d + ".hidden", d + "dotted."});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* name : {"photo.ss4", "noext.ss4", "pic.tar.ss4", ".hidden.ss4", "dotted.ss4"}) {
        EXPECT_EQ(test::ReadBytes(dir / name).size(), FILE_SIZE) << name;
    }

    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    test::WriteBytes(dir / "photo.ss4", old);
    const auto refused = RunProcess({IMGTOSS4, d + "photo.jpg"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "imgtoss4: " + d + "photo.ss4 exists (use --force to replace)\n");
    EXPECT_EQ(refused.out, "converted 0, failed 1\n");
    EXPECT_EQ(test::ReadBytes(dir / "photo.ss4"), old);
    const auto forced = RunProcess({IMGTOSS4, "--force", d + "photo.jpg"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(test::ReadBytes(dir / "photo.ss4").size(), FILE_SIZE);

    // A picture named .ss4 (or a screen file given by mistake) is never replaced.
    Save(picture, dir / "odd.ss4", "png");
    const auto before = test::ReadBytes(dir / "odd.ss4");
    const auto self = RunProcess({IMGTOSS4, "--force", d + "odd.ss4"});
    EXPECT_EQ(self.exitCode, 1);
    EXPECT_EQ(self.err,
              "imgtoss4: " + d + "odd.ss4: not converted: its screen would replace the file itself (-o names another)\n");
    EXPECT_EQ(test::ReadBytes(dir / "odd.ss4"), before);
    const auto twice = RunProcess({IMGTOSS4, "-f", d + "pic.tar.png", d + "./pic.tar.png"});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_TRUE(Contains(twice.err, "is the output of " + d + "pic.tar.png\n")) << twice.err;
}

TEST(ImgToSs4Batch, OutputDoesNotDependOnTheNumberOfJobs)
{
    TempDir in;
    TempDir one;
    TempDir eight;
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        const auto path = in / ("picture" + std::to_string(i) + (i % 2 == 0 ? ".png" : ".jpg"));
        Save(MakePicture(160 + 40 * i, 120 + 25 * i, static_cast<std::uint32_t>(i)), path);
        files.push_back(path.string());
    }
    const auto r1 = RunProcess(Command({"-j", "1", "-q", "--report", "-o", one.path().string()}, files));
    const auto r8 = RunProcess(Command({"-j", "8", "-q", "--report", "-o", eight.path().string()}, files));
    ASSERT_EQ(r1.exitCode, 0) << r1.err;
    ASSERT_EQ(r8.exitCode, 0) << r8.err;
    const auto withoutFolder = [](std::string text, const std::string& folder) {
        for (std::size_t at; (at = text.find(folder)) != std::string::npos;) text.erase(at, folder.size());
        return text;
    };
    EXPECT_EQ(withoutFolder(r1.out, one.path().string()), withoutFolder(r8.out, eight.path().string()))
        << "reports in input order";
    ASSERT_EQ(one.List().size(), files.size());
    ASSERT_EQ(one.List(), eight.List());
    for (const auto& name : one.List()) EXPECT_EQ(test::ReadBytes(one / name), test::ReadBytes(eight / name)) << name;
}

TEST(ImgToSs4Batch, ReportsTheMeasureAndTheColours)
{
    TempDir dir;
    Save(MakePicture(300, 200), dir / "a.png");
    Save(MakePicture(300, 200, 3), dir / "b.png");
    const auto r = RunProcess({IMGTOSS4, "--report", "--colours", "3", "--palette", "0", "--dither", "atkinson",
                               (dir / "a.png").string(), (dir / "b.png").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto table = test::ReadBytes(dir / "a.ss4");
    const std::string colours = "0," + std::to_string(table[CLUT_OFFSET + 1]) + "," + std::to_string(table[CLUT_OFFSET + 2]);
    const std::string first = (dir / "a.ss4").string() + ": error ";
    ASSERT_EQ(r.out.rfind(first, 0), 0u) << r.out;
    EXPECT_TRUE(Contains(r.out, ", dither atkinson, colours " + colours + "\n" + (dir / "b.ss4").string() + ": error "))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("converted 2, failed 0\n")) << r.out;
}

// The report's measures are the ones the quality table uses: against the source
// stretched by area averaging, also where the screen enlarged it smoothly.
TEST(ImgToSs4Batch, ReportOfAStretchedPictureMeasuresAgainstTheSource)
{
    TempDir dir;
    const QImage source = MakePicture(70, 46).convertToFormat(QImage::Format_RGB888);
    Save(source, dir / "small.png");
    const auto r = RunProcess({IMGTOSS4, "--stretch", "--report", (dir / "small.png").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    Picture original;
    original.width = source.width();
    original.height = source.height();
    for (int y = 0; y < source.height(); ++y) {
        const uchar* row = source.constScanLine(y);
        original.pixels.insert(original.pixels.end(), row, row + static_cast<std::ptrdiff_t>(source.width()) * 3);
    }
    const auto bytes = test::ReadBytes(dir / "small.ss4");
    char expected[256];
    const LinearImage reference = LinearFromPicture(original);
    const Picture shown = Rendered(bytes, 1);
    const BlockColourError blocks = MeasureBlockColourError(reference, shown);
    std::snprintf(expected, sizeof expected,
                  "%.2f, s-cielab %.2f (x2) %.2f (x1), added texture %.2f, block colour %.2f (95th) %.2f (worst), "
                  "saturated specks %.2f%%,",
                  MeasureScreenError(reference, shown), MeasureScielab(reference, shown, SAMPLES_PER_DEGREE_X2),
                  MeasureScielab(reference, shown, SAMPLES_PER_DEGREE_X1), MeasureAddedTexture(reference, shown),
                  blocks.percentile95, blocks.worst, MeasureSaturatedSpecks(reference, shown, WHOLE_SCREEN));
    EXPECT_TRUE(Contains(r.out, "small.ss4: error " + std::string(expected))) << r.out << " want " << expected;
}

TEST(ImgToSs4Batch, ProgressIsShownOnATerminalAndCleared)
{
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        Save(MakePicture(320, 240, static_cast<std::uint32_t>(i)), dir / ("p" + std::to_string(i) + ".png"));
        files.push_back((dir / ("p" + std::to_string(i) + ".png")).string());
    }
    test::WriteBytes(dir / "bad.png", {'x'});
    files.push_back((dir / "bad.png").string());
    const auto batch = test::RunWithTerminalStderr(Command({"-j", "2"}, files));
    EXPECT_EQ(batch.exitCode, 1);
    EXPECT_TRUE(Contains(batch.err, "\r\033[Kimgtoss4: ")) << batch.err;
    EXPECT_TRUE(Contains(batch.err, "imgtoss4: " + (dir / "bad.png").string() + ": not a picture (no reader for its format)\r\n"))
        << batch.err;
    ASSERT_GE(batch.err.size(), 4u);
    EXPECT_EQ(batch.err.substr(batch.err.size() - 4), "\r\033[K") << "the progress line is cleared at the end";
}

TEST(ImgToSs4Batch, NeedsNoDisplay)
{
    TempDir dir;
    Save(MakePicture(300, 200), dir / "a.png");
    // A platform that does not exist would end any program that asked for one.
    const auto r = RunProcess({IMGTOSS4, "-q", (dir / "a.png").string()},
                              {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=no-such-platform"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::ReadBytes(dir / "a.ss4").size(), FILE_SIZE);
}

TEST(ImgToSs4Batch, UsageErrorsExitWithTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--colours", "0", "x.png"},
        {"--colours", "17", "x.png"},
        {"--colours", "many", "x.png"},
        {"--palette", "128", "x.png"},
        {"--palette", "1,1", "x.png"},
        {"--palette", "1,,2", "x.png"},
        {"--palette", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "x.png"},
        {"--palette", "0,1,2", "--colours", "2", "x.png"},
        {"--dither", "sparkle", "x.png"},
        {"--strength", "101", "x.png"},
        {"--strength", "-1", "x.png"},
        {"--background", "128", "x.png"},
        {"--pixel-aspect", "0", "x.png"},
        {"--pixel-aspect", "nan", "x.png"},
        {"--pixel-aspect", "5", "x.png"},
        {"--pixel-aspect", "1:0", "x.png"},
        {"--resample", "cubic", "x.png"},
        {"-j", "0", "x.png"},
        {"--bogus", "x.png"},
        {"--dither"},
        {"-o", "/nonexistent-folder", "a.png", "b.png"},
    };
    for (const auto& args : cases) {
        const auto r = RunProcess(Command(args, {}));
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args.front());
        EXPECT_TRUE(Contains(r.err, "usage: imgtoss4")) << r.err;
    }
    // An unknown or incomplete option is named as it was typed, wherever it stands.
    const std::pair<std::vector<std::string>, std::string> named[] = {
        {{"-dash.jpg"}, "unknown option: -dash.jpg"},
        {{"photo.jpg", "-qx"}, "unknown option: -qx"},
        {{"-q", "-x"}, "unknown option: -x"},
        {{"--bogus", "x.png"}, "unknown option: --bogus"},
        {{"x.png", "-o"}, "option needs a value: -o"},
        {{"--dither"}, "option needs a value: --dither"},
    };
    for (const auto& [args, message] : named) {
        const auto r = RunProcess(Command(args, {}));
        EXPECT_EQ(r.exitCode, 2) << message;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "imgtoss4: " + message);
    }
    const auto help = RunProcess({IMGTOSS4, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Contains(help.out, "--pixel-aspect"));
    const auto version = RunProcess({IMGTOSS4, "--version"});
    EXPECT_EQ(version.out.rfind("imgtoss4 ", 0), 0u);
}

}  // namespace
}  // namespace ss4
