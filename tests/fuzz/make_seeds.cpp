// Writes the seed corpus of every fuzz target from the project's own sample screens:
// make_fuzz_seeds OUTDIR gives OUTDIR/screen, OUTDIR/png, OUTDIR/names and the others.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/png_writer.h"
#include "screen/decode.h"
#include "screen/format.h"
#include "screen/picture.h"
#include "tools/sample_screens.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool Write(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

Bytes Resized(Bytes bytes, std::size_t size)
{
    bytes.resize(size, 0xA5);
    return bytes;
}

Bytes WithZoom(std::uint8_t zoomByte, const Bytes& screen)
{
    Bytes out{zoomByte};
    out.insert(out.end(), screen.begin(), screen.end());
    return out;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The screen rendered and written as a PNG, as ss4topng writes it.
Bytes PngOf(const Bytes& screen)
{
    ss4::Picture picture = ss4::CreatePicture(1);
    ss4::DecodeScreen(screen, 1, ss4::MACHINE_PALETTE, picture.pixels.data(), picture.Stride());
    Bytes png;
    ss4::EncodePicturePng(picture, png);
    return png;
}

}  // namespace

void PutLittle(Bytes& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Small pictures of the formats read with checks of their own before Qt's readers:
// a 4x3 BMP and TGA, whole and cut, an XBM, and the start of a JPEG.
std::vector<std::pair<std::string, Bytes>> ForeignSeeds()
{
    constexpr int W = 4, H = 3;
    Bytes bmp = {0, 'B', 'M'};
    const std::uint32_t row = (W * 3 + 3) / 4 * 4;
    PutLittle(bmp, 54 + row * H, 4);
    PutLittle(bmp, 0, 4);
    PutLittle(bmp, 54, 4);
    PutLittle(bmp, 40, 4);
    PutLittle(bmp, W, 4);
    PutLittle(bmp, H, 4);
    PutLittle(bmp, 1, 2);
    PutLittle(bmp, 24, 2);
    for (int i = 0; i < 6; ++i) PutLittle(bmp, 0, 4);
    for (std::uint32_t i = 0; i < row * H; ++i) bmp.push_back(static_cast<std::uint8_t>(i * 37));
    Bytes tga = {1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutLittle(tga, W, 2);
    PutLittle(tga, H, 2);
    tga.insert(tga.end(), {24, 0x20});
    for (int i = 0; i < W * H * 3; ++i) tga.push_back(static_cast<std::uint8_t>(i * 21));
    const std::string xbm = std::string(1, '\0') +
                            "#define a_width 8\n#define a_height 3\nstatic char a_bits[] = {\n 0x01, 0x7e, 0xff };\n";
    const Bytes jpeg = {0, 0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                        0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0, 0x12, 0x34, 0xFF, 0xD9};
    return {{"bmp", bmp},
            {"bmp-cut", Bytes(bmp.begin(), bmp.end() - 10)},
            {"tga", tga},
            {"tga-cut", Bytes(tga.begin(), tga.end() - 10)},
            {"xbm", Bytes(xbm.begin(), xbm.end())},
            {"jpeg-scans", jpeg}};
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUTDIR\n");
        return 2;
    }
    const std::filesystem::path out(argv[1]);
    for (const char* sub : {"screen", "png", "names", "thumbnail", "encode", "pixbuf", "qt", "picture", "foreign"}) {
        std::filesystem::create_directories(out / sub);
    }

    const Bytes card = ss4::MakeTestCard();
    Bytes highTable = ss4::MakePhotoLike(3);
    for (int i = 0; i < ss4::CLUT_ENTRIES; ++i) highTable[ss4::CLUT_OFFSET + i] = static_cast<std::uint8_t>(0x80 + 9 * i);
    const std::size_t min = ss4::MIN_SCREEN_FILE_SIZE;

    bool ok = true;
    const std::pair<const char*, Bytes> screens[] = {
        {"testcard", card},
        {"photo", ss4::MakePhotoLike(1)},
        {"noise", ss4::MakeNoise(2)},
        {"table-from-128", highTable},
        {"exactly-minimum", Resized(card, min)},
        {"one-short", Resized(card, min - 1)},
        {"table-only", Resized(card, ss4::RENDER_INPUT_SIZE)},
        {"longer", Resized(card, 30000)},
        {"empty", {}},
        // Short inputs are repeated into a screen by the targets: cheap to mutate.
        {"tile-1", {0x12}},
        {"tile-16", Bytes(card.begin() + 4096, card.begin() + 4112)},
        {"tile-128", Bytes(card.begin() + std::ptrdiff_t{128} * 100, card.begin() + std::ptrdiff_t{128} * 101)},
    };
    for (const auto& [name, bytes] : screens) ok = Write(out / "screen" / name, bytes) && ok;
    ok = Write(out / "png" / "testcard-x1", WithZoom(0, card)) && ok;
    ok = Write(out / "picture" / "testcard.png", PngOf(card)) && ok;
    ok = Write(out / "picture" / "photo.png", PngOf(ss4::MakePhotoLike(5))) && ok;
    // Foreign inputs: a first byte that names the file a TGA (odd) or not, then the file.
    for (const auto& [name, bytes] : ForeignSeeds()) ok = Write(out / "foreign" / name, bytes) && ok;
    ok = Write(out / "png" / "testcard-x2", WithZoom(1, card)) && ok;
    ok = Write(out / "png" / "noise-x1", WithZoom(0, ss4::MakeNoise(4))) && ok;
    ok = Write(out / "png" / "photo-x2", WithZoom(1, ss4::MakePhotoLike(5))) && ok;
    ok = Write(out / "png" / "tile-x1", WithZoom(0, Bytes(card.begin() + 8192, card.begin() + 8208))) && ok;
    ok = Write(out / "png" / "tile-x2", WithZoom(1, Bytes(card.begin() + 8192, card.begin() + 8320))) && ok;

    // Thumbnail inputs: the requested size (16 bits, little-endian), then the screen.
    for (int request : {1, 2, 16, 48, 100, 128, 255, 256, 300, 512, 1024, 0, -5}) {
        const auto size = static_cast<std::uint16_t>(request);
        Bytes input{static_cast<std::uint8_t>(size & 0xFF), static_cast<std::uint8_t>(size >> 8)};
        const Bytes& screen = request % 2 == 0 ? card : highTable;
        input.insert(input.end(), screen.begin(), screen.end());
        ok = Write(out / "thumbnail" / ("size-" + std::to_string(request)), input) && ok;
    }

    // Plugin inputs: a byte of device or chunking choices (and two of chunk seed for
    // the loader), then the file.
    const std::pair<const char*, Bytes> pluginScreens[] = {
        {"testcard", card}, {"table-from-128", highTable}, {"one-short", Resized(card, min - 1)},
        {"longer", Resized(card, 30000)}, {"tile-16", Bytes(card.begin() + 4096, card.begin() + 4112)},
    };
    const std::uint8_t choices[] = {0x00, 0x01, 0x18, 0x19, 0x1E, 0x1F};
    for (const auto& [name, bytes] : pluginScreens) {
        for (std::uint8_t choice : choices) {
            const std::string suffix = std::string(name) + "-" + std::to_string(choice);
            Bytes pixbuf{choice, static_cast<std::uint8_t>(choice * 37), 0x5A};
            pixbuf.insert(pixbuf.end(), bytes.begin(), bytes.end());
            ok = Write(out / "pixbuf" / suffix, pixbuf) && ok;
            ok = Write(out / "qt" / suffix, WithZoom(choice, bytes)) && ok;
        }
    }

    // Encoder inputs: option bytes, then pixels (see each target for the order).
    struct EncodeSeed {
        const char* target;
        const char* name;
        Bytes header;
        Bytes pixels;
    };
    Bytes gradient;
    for (int i = 0; i < 16 * 12; ++i) {
        gradient.push_back(static_cast<std::uint8_t>(i));
        gradient.push_back(static_cast<std::uint8_t>(255 - i));
        gradient.push_back(static_cast<std::uint8_t>(i * 7));
    }
    const Bytes machine(card.begin() + 24576, card.begin() + 24592);
    const Bytes cardPixels(card.begin(), card.begin() + 64);
    const EncodeSeed encodeSeeds[] = {
        // sizes (width index, height index << 4), method, strength, colours, kind (fixed
        // entries), the fixed entries, the picture's other colours, then choices.
        {"encode", "one-pixel", {0x01, 1, 100, 0, 0}, {90, 0}},
        {"encode", "screen-sized-fs", {0xC8, 1, 100, 3, 0, 7, 90, 120}, cardPixels},
        {"encode", "bayer-fixed", {0x75, 5, 100, 15, 13, 0, 127}, cardPixels},
        {"encode", "empty", {0x30, 8, 0, 1, 0}, {}},
        {"encode", "sixteen-fixed", {0x42, 0, 100, 15, 19, 0, 1, 2, 3, 4, 5, 6, 7}, cardPixels},
        // width, height, method, strength, colours, kind (fixed entries, 0x80 for
        // machine colours), the fixed entries, then pixels.
        {"colours", "gradient-fs", {15, 11, 1, 100, 15, 0}, gradient},
        {"colours", "gradient-pattern-fixed", {15, 11, 7, 100, 15, 25, 0, 127}, gradient},
        {"colours", "machine-few", {7, 5, 0, 100, 15, 0x80}, machine},
        {"colours", "machine-too-many", {7, 7, 3, 100, 3, 0x80 + 17, 5, 9}, cardPixels},
        {"colours", "one-entry", {3, 3, 5, 50, 0, 0}, {1, 2, 3}},
        // width, height, method, strength, kind (1 for machine colours), palette size,
        // the palette, then pixels.
        {"dither", "gradient-auto", {15, 11, 0, 100, 0, 7, 0, 7, 8, 15, 90, 120, 127}, gradient},
        {"dither", "gradient-fs-weak", {15, 11, 2, 60, 0, 3, 0, 53, 127}, gradient},
        {"dither", "machine-pattern", {7, 5, 8, 100, 1, 4, 1, 2, 3, 4}, machine},
        {"dither", "bayer-wide", {23, 1, 6, 100, 0, 2, 0, 127}, gradient},
        {"dither", "one-colour", {2, 2, 0, 100, 0, 0, 9}, {1, 2, 3}},
        // width, height, geometry (fit, 0x10 nearest, 0x20 or 0x40 pixel aspect, 0x80
        // row by row), background, the size to average to (0 to fit), then RGBA pixels.
        {"fit", "contain", {15, 11, 0x00, 0, 0}, gradient},
        {"fit", "cover-wide", {63, 2, 0x21, 9, 0}, gradient},
        {"fit", "stretch-nearest-rows", {7, 5, 0x92, 0, 0}, cardPixels},
        {"fit", "contain-rows", {15, 11, 0x80, 0, 0}, gradient},
        {"fit", "one-pixel-translucent", {0, 0, 0x40, 127, 0}, {200, 30, 90, 128}},
        {"fit", "halved", {15, 11, 0, 0, 7, 5}, gradient},
        {"fit", "stretched", {3, 2, 0, 0, 22, 9}, gradient},
    };
    for (const auto& seed : encodeSeeds) {
        Bytes input = seed.header;
        input.insert(input.end(), seed.pixels.begin(), seed.pixels.end());
        std::filesystem::create_directories(out / seed.target);
        ok = Write(out / seed.target / seed.name, input) && ok;
    }

    const char* names[] = {
        "/pics/title.ss4", "title.SS4", "/pics/boss4", ".ss4", "/pics/.ss4", "a.ss4.ss4",
        "/pics.ss4/title", "pic", "pic.PNG", "mypng", "/a.png/pic", "with space.ss4",
        "-dash.ss4", "caf\xc3\xa9.ss4", "bad\xff\xfe.ss4", "dir/", "",
    };
    int n = 0;
    for (const char* name : names) ok = Write(out / "names" / ("name-" + std::to_string(n++)), Text(name)) && ok;

    if (!ok) {
        std::fprintf(stderr, "make_fuzz_seeds: unable to write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
