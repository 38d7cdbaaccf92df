// ss4-make-icon: draws the program's icon, a small monitor showing colour bars, in
// machine palette colours, at the sizes a desktop theme wants (pixel-doubled, never
// smoothed).
#include <array>
#include <cstdio>
#include <string>

#include "export/png_writer.h"
#include "screen/format.h"

namespace {

// One character a pixel; each maps to a machine palette index.
constexpr std::array<const char*, 32> DESIGN = {
    "................................",
    "................................",
    "..dddddddddddddddddddddddddddd..",
    ".dkkkkkkkkkkkkkkkkkkkkkkkkkkkkd.",
    ".dkkkkkkkkkkkkkkkkkkkkkkkkkkkkd.",
    ".dkkrrryyygggcccbbbmmmwwwwwwkkd.",
    ".dkkrrryyygggcccbbbmmmwwwwwwkkd.",
    ".dkkrrryyygggcccbbbmmmwwwwwwkkd.",
    ".dkkrrryyygggcccbbbmmmwwwwwwkkd.",
    ".dkkrrryyygggcccbbbmmmwwwwwwkkd.",
    ".dkkrrryyygggcccbbbmmmwwwwwwkkd.",
    ".dkkrrryyygggcccbbbmmmwwwwwwkkd.",
    ".dkkrrryyygggcccbbbmmmwwwwwwkkd.",
    ".dkk000111222333444555666777kkd.",
    ".dkk000111222333444555666777kkd.",
    ".dkk000111222333444555666777kkd.",
    ".dkk000111222333444555666777kkd.",
    ".dkkwkwkwkwkwkwkwkwkwkwkwkwkkkd.",
    ".dkkkwkwkwkwkwkwkwkwkwkwkwkwkkd.",
    ".dkkwkwkwkwkwkwkwkwkwkwkwkwkkkd.",
    ".dkkkwkwkwkwkwkwkwkwkwkwkwkwkkd.",
    ".dkkkkkkkkkkkkkkkkkkkkkkkkkkkkd.",
    ".dkkkkkkkkkkkkkkkkkkkkkkkkkkkkd.",
    ".dddddddddddddddddddddddddddddd.",
    ".d6666666666666666666666666gg6d.",
    ".dddddddddddddddddddddddddddddd.",
    "............dd666dd.............",
    "............d66666d.............",
    ".........ddddddddddddd..........",
    ".........d55555555555d..........",
    ".........ddddddddddddd..........",
    "................................",
};

int PaletteIndex(char c)
{
    switch (c) {
    case 'd': return 8;    // frame, dark grey
    case 'k': return 0;    // the screen's black
    case 'r': return 34;   // red
    case 'y': return 102;  // yellow
    case 'g': return 68;   // green
    case 'c': return 85;   // cyan
    case 'b': return 17;   // blue
    case 'm': return 51;   // magenta
    case 'w': return 127;  // white
    case '0': return 0;
    case '1': return 8;
    case '2': return 7;
    case '3': return 15;
    case '4': return 112;
    case '5': return 120;
    case '6': return 119;
    case '7': return 127;
    default: return -1;  // the desktop's background
    }
}

// The design at scale, offset by inset pixels on every side, on the desktop face's grey.
ss4::Picture DrawIcon(int scale, int inset)
{
    ss4::Picture picture;
    picture.width = picture.height = 32 * scale + 2 * inset;
    picture.pixels.assign(picture.Stride() * picture.height, 0);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const int dx = x - inset, dy = y - inset;
            const bool inside = dx >= 0 && dy >= 0 && dx < 32 * scale && dy < 32 * scale;
            const int index = inside ? PaletteIndex(DESIGN[dy / scale][dx / scale]) : -1;
            // Outside the drawing the icon shows the light grey of a desktop face.
            const ss4::Colour c = index < 0 ? ss4::MACHINE_PALETTE[120] : ss4::MACHINE_PALETTE[index];
            std::uint8_t* px = picture.Row(y) + static_cast<std::size_t>(x) * 3;
            px[0] = ss4::RedOf(c);
            px[1] = ss4::GreenOf(c);
            px[2] = ss4::BlueOf(c);
        }
    }
    return picture;
}

bool WriteIcon(const ss4::Picture& picture, const std::string& path)
{
    if (ss4::WritePicturePng(picture, path).Ok()) return true;
    std::fprintf(stderr, "ss4-make-icon: %s: unable to write\n", path.c_str());
    return false;
}

}  // namespace

// ss4-make-icon [ICON_DIR [WEB_DIR]]: the desktop's icons, and with WEB_DIR the web
// app's (192 and 512 pixels, and a maskable 512 whose drawing keeps within the
// middle circle of 80% that any mask leaves).
int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "resources/icons";
    for (int scale : {1, 2, 4, 8}) {
        if (!WriteIcon(DrawIcon(scale, 0), dir + "/ss4view-" + std::to_string(32 * scale) + ".png")) return 1;
    }
    if (argc > 2) {
        const std::string web = argv[2];
        // 9 x 32 = 288 pixels: half its diagonal, 204, is within the circle's radius of 204.8.
        if (!WriteIcon(DrawIcon(6, 0), web + "/icon-192.png") || !WriteIcon(DrawIcon(16, 0), web + "/icon-512.png") ||
            !WriteIcon(DrawIcon(9, (512 - 288) / 2), web + "/icon-maskable-512.png")) {
            return 1;
        }
    }
    return 0;
}
