// ss4quality: the measures for bench/quality, over binary PPM files, so that the
// anchors' results (ImageMagick, pngquant) are scored by the same code as ours. The
// measures are printed on one line: the blurred measure, S-CIELAB at x2 and at x1
// (20 and 40 samples per degree), added texture, the percentage of the result's pixels
// with an OKLab chroma above 0.03 (what a grey picture must not have), the block colour
// error's 95th percentile and worst, and with --face X,Y,W,H added texture and the
// percentage of saturated specks over that rectangle of the 256x192 result.
//   ss4quality measure SOURCE.ppm RESULT.ppm [--face X,Y,W,H]   the measures of a result
//   ss4quality tinted PICTURE.ppm              that percentage of the picture at 256x192
//   ss4quality encode SOURCE.ppm [METHOD [OUT.ppm]]   our encoder (stretched), scored
//   ss4quality naive SOURCE.ppm [OUT.ppm]      nearest machine colour, 16 most frequent
//   ss4quality snap QUANTISED.ppm PALETTE.ppm  its colours, each snapped to the nearest
//                                              distinct machine colour, as a palette image
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "encode/linear_image.h"
#include "encode/measure.h"
#include "encode/oklab.h"
#include "encode/resample.h"
#include "encode/scielab.h"
#include "screen/decode.h"

namespace {

using namespace ss4;

bool ReadPpm(const char* path, Picture& picture)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    // Header numbers, with the comments ImageMagick may put between them.
    const auto number = [&in] {
        int value = 0;
        while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
        in >> value;
        return value;
    };
    picture.width = number();
    picture.height = number();
    const int maxval = number();
    in.get();
    if (!in || magic != "P6" || maxval != 255 || picture.width <= 0 || picture.height <= 0) return false;
    picture.pixels.resize(picture.Stride() * picture.height);
    in.read(reinterpret_cast<char*>(picture.pixels.data()), static_cast<std::streamsize>(picture.pixels.size()));
    return static_cast<bool>(in);
}

bool WritePpm(const char* path, const Picture& picture)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.pixels.data()), static_cast<std::streamsize>(picture.pixels.size()));
    return static_cast<bool>(out.flush());
}

int DistanceRgb(Colour a, Colour b)
{
    const int dr = RedOf(a) - RedOf(b), dg = GreenOf(a) - GreenOf(b), db = BlueOf(a) - BlueOf(b);
    return dr * dr + dg * dg + db * db;
}

int NearestMachine(Colour c, const std::vector<int>& taken)
{
    int best = -1;
    for (int i = 0; i < PALETTE_ENTRIES; ++i) {
        if (std::find(taken.begin(), taken.end(), i) != taken.end()) continue;
        if (best < 0 || DistanceRgb(c, MACHINE_PALETTE[i]) < DistanceRgb(c, MACHINE_PALETTE[best])) best = i;
    }
    return best;
}

Colour At(const Picture& p, std::size_t i)
{
    return MakeColour(p.pixels[3 * i], p.pixels[3 * i + 1], p.pixels[3 * i + 2]);
}

// A colour with more chroma than this reads as tinted beside a grey.
constexpr float TINTED_CHROMA = 0.03f;

double TintedPercentage(const LinearImage& linear)
{
    const std::size_t pixels = linear.pixels.size() / 3;
    std::size_t tinted = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const float* p = linear.pixels.data() + 3 * i;
        const Oklab lab = OklabFromLinear(p[0], p[1], p[2]);
        tinted += std::hypot(lab.a, lab.b) > TINTED_CHROMA;
    }
    return pixels == 0 ? 0.0 : 100.0 * static_cast<double>(tinted) / static_cast<double>(pixels);
}

std::string Measures(const LinearImage& wholeSource, const Picture& shown, const std::optional<ScreenRect>& face = std::nullopt)
{
    // Each measure would stretch a large source again.
    const LinearImage source = ScreenSized(wholeSource);
    char text[256];
    const BlockColourError blocks = MeasureBlockColourError(source, shown);
    int n = std::snprintf(text, sizeof text, "%.3f %.3f %.3f %.3f %.4f %.3f %.3f", MeasureScreenError(source, shown),
                          MeasureScielab(source, shown, SAMPLES_PER_DEGREE_X2),
                          MeasureScielab(source, shown, SAMPLES_PER_DEGREE_X1), MeasureAddedTexture(source, shown),
                          TintedPercentage(LinearFromPicture(shown)), blocks.percentile95, blocks.worst);
    if (face) {
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " %.3f %.3f",
                      MeasureAddedTexture(source, shown, *face), MeasureSaturatedSpecks(source, shown, *face));
    }
    return text;
}

// "X,Y,W,H", a rectangle that lies wholly on the screen.
std::optional<ScreenRect> ParseRect(const std::string& text)
{
    ScreenRect r;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &r.x, &r.y, &r.width, &r.height, &tail) != 4) return std::nullopt;
    if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || r.width > SCREEN_WIDTH - r.x || r.height > SCREEN_HEIGHT - r.y)
        return std::nullopt;
    return r;
}

int Usage()
{
    std::fprintf(stderr, "usage: ss4quality measure|tinted|encode|naive|snap ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return Usage();
    const std::string mode = argv[1];
    Picture first;
    if (!ReadPpm(argv[2], first)) {
        std::fprintf(stderr, "ss4quality: %s is not a binary PPM\n", argv[2]);
        return 1;
    }
    if (mode == "measure" && (argc == 4 || (argc == 6 && std::string(argv[4]) == "--face"))) {
        Picture result;
        if (!ReadPpm(argv[3], result)) {
            std::fprintf(stderr, "ss4quality: %s is not a binary PPM\n", argv[3]);
            return 1;
        }
        std::optional<ScreenRect> face;
        if (argc == 6 && !(face = ParseRect(argv[5]))) {
            std::fprintf(stderr, "ss4quality: the face must be X,Y,W,H within the 256x192 screen\n");
            return 2;
        }
        std::printf("%s\n", Measures(LinearFromPicture(first), result, face).c_str());
        return 0;
    }
    if (mode == "tinted" && argc == 3) {
        // At the screen's size, as the measures see it (and a large photo is read fast).
        std::printf("%.4f\n", TintedPercentage(ScreenSized(LinearFromPicture(first))));
        return 0;
    }
    if (mode == "encode") {
        EncodeOptions options;
        if (argc > 3) {
            const auto method = DitherFromName(argv[3]);
            if (!method) return Usage();
            options.dither = *method;
        }
        const LinearImage source = LinearFromPicture(first);
        const auto start = std::chrono::steady_clock::now();
        GeometryOptions geometry;
        geometry.fit = Fit::Stretch;
        const LinearImage fitted = FitToScreen(source, geometry);
        const auto fittedAt = std::chrono::steady_clock::now();
        const EncodedScreen screen = EncodeScreen(fitted, options);
        const auto end = std::chrono::steady_clock::now();
        Picture shown = CreatePicture(1);
        DecodeScreen(screen.bytes, 1, MACHINE_PALETTE, shown.pixels.data(), shown.Stride());
        const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        std::printf("%s %s%s fit=%.1fms encode=%.1fms\n", Measures(source, shown).c_str(), std::string(NameOf(screen.dither)).c_str(),
                    screen.polished ? "+polish" : "", ms(start, fittedAt), ms(fittedAt, end));
        if (argc > 4) WritePpm(argv[4], shown);
        return 0;
    }
    if (mode == "naive") {
        GeometryOptions geometry;
        geometry.fit = Fit::Stretch;
        const LinearImage source = LinearFromPicture(first);
        const LinearImage fitted = FitToScreen(source, geometry);
        Picture shown = CreatePicture(1);
        std::vector<int> nearest(static_cast<std::size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT);
        std::vector<int> counts(PALETTE_ENTRIES);
        for (std::size_t i = 0; i < nearest.size(); ++i) {
            const float* p = fitted.pixels.data() + 3 * i;
            const auto byte = [](float v) { return static_cast<unsigned>(std::lround(LinearToSrgb(std::clamp(v, 0.0f, 1.0f)) * 255)); };
            nearest[i] = NearestMachine(MakeColour(byte(p[0]), byte(p[1]), byte(p[2])), {});
            ++counts[nearest[i]];
        }
        std::vector<int> order(PALETTE_ENTRIES);
        for (int i = 0; i < PALETTE_ENTRIES; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&counts](int a, int b) { return counts[a] > counts[b]; });
        order.resize(CLUT_ENTRIES);
        for (std::size_t i = 0; i < nearest.size(); ++i) {
            int best = order[0];
            for (int c : order) {
                if (DistanceRgb(MACHINE_PALETTE[nearest[i]], MACHINE_PALETTE[c]) <
                    DistanceRgb(MACHINE_PALETTE[nearest[i]], MACHINE_PALETTE[best]))
                    best = c;
            }
            const Colour c = MACHINE_PALETTE[best];
            shown.pixels[3 * i] = RedOf(c);
            shown.pixels[3 * i + 1] = GreenOf(c);
            shown.pixels[3 * i + 2] = BlueOf(c);
        }
        std::printf("%s\n", Measures(source, shown).c_str());
        if (argc > 3) WritePpm(argv[3], shown);
        return 0;
    }
    if (mode == "snap" && argc == 4) {
        std::map<Colour, int> counts;
        for (std::size_t i = 0; i < first.pixels.size() / 3; ++i) ++counts[At(first, i)];
        std::vector<std::pair<int, Colour>> byCount;
        for (const auto& [c, n] : counts) byCount.push_back({-n, c});
        std::sort(byCount.begin(), byCount.end());
        std::vector<int> taken;
        for (const auto& [n, c] : byCount) {
            if (taken.size() == CLUT_ENTRIES) break;
            taken.push_back(NearestMachine(c, taken));
        }
        Picture palette;
        palette.width = static_cast<int>(taken.size());
        palette.height = 1;
        for (int t : taken) {
            palette.pixels.push_back(RedOf(MACHINE_PALETTE[t]));
            palette.pixels.push_back(GreenOf(MACHINE_PALETTE[t]));
            palette.pixels.push_back(BlueOf(MACHINE_PALETTE[t]));
        }
        return WritePpm(argv[3], palette) ? 0 : 1;
    }
    return Usage();
}
