#include "encode/encoder.h"

#include <algorithm>
#include <optional>

#include "encode/colour_choice.h"
#include "encode/remap.h"
#include "encode/resample.h"

namespace ss4 {
namespace {

constexpr std::pair<Dither, std::string_view> NAMES[] = {
    {Dither::Auto, "auto"},
    {Dither::None, "none"},
    {Dither::FloydSteinberg, "floyd-steinberg"},
    {Dither::Atkinson, "atkinson"},
    {Dither::SierraLite, "sierra-lite"},
    {Dither::Jarvis, "jarvis"},
    {Dither::Bayer4, "bayer4"},
    {Dither::Bayer8, "bayer8"},
    {Dither::Pattern, "pattern"},
};

// The picture at the screen's size with every value a number from 0 to 1, so that no
// later step sees a NaN or light beyond white.
LinearImage PictureAtScreenSize(const LinearImage& picture)
{
    if (picture.Empty()) return CreateLinearImage(SCREEN_WIDTH, SCREEN_HEIGHT);
    LinearImage out = picture.width == SCREEN_WIDTH && picture.height == SCREEN_HEIGHT
                          ? picture
                          : AreaAverage(picture, SCREEN_WIDTH, SCREEN_HEIGHT);
    for (float& v : out.pixels) v = v > 0 ? (v < 1 ? v : 1.0f) : 0.0f;
    return out;
}

}  // namespace

std::optional<Dither> DitherFromName(std::string_view name)
{
    for (const auto& [dither, text] : NAMES) {
        if (text == name) return dither;
    }
    return std::nullopt;
}

std::string_view NameOf(Dither dither)
{
    for (const auto& [d, text] : NAMES) {
        if (d == dither) return text;
    }
    return "none";
}

EncodedScreen EncodeScreen(const LinearImage& input, const EncodeOptions& options)
{
    const LinearImage picture = PictureAtScreenSize(input);
    const std::vector<Colour> byteColours = ByteColours(picture);
    const int strength = std::clamp(options.strength, 0, 100);
    const Dither asked = strength == 0 ? Dither::None : options.dither;

    // Candidates for the table are scored with the method itself, except that Auto's
    // tables are scored as Floyd-Steinberg sees them, and pattern dithering, which
    // costs too much to repeat for every candidate, is stood in for by it too: both
    // aim at the mean of a mix of the table's colours.
    const Dither scoredWith = asked == Dither::Auto || asked == Dither::Pattern ? Dither::FloydSteinberg : asked;
    // The objective at the screen's size judges both the table and Auto's methods.
    std::optional<EncoderObjective> atScreen;
    if (asked == Dither::Auto) atScreen.emplace(picture, 1.0);
    const EncoderObjective* shared = atScreen ? &*atScreen : nullptr;
    const WorkingPalette palette = ChooseColours(picture, byteColours, options, scoredWith, shared);

    const Remapped remapped = RemapPicture(picture, byteColours, palette, asked, strength, shared);
    EncodedScreen screen;
    screen.dither = remapped.dither;
    screen.polished = remapped.polished;
    // The free entries' order is the encoder's to choose: the one whose head no other
    // program takes for another format.
    const auto fixed = static_cast<int>(std::min(options.fixedPalette.size(), std::size_t{CLUT_ENTRIES}));
    const NumberedPixels numbered = NumberForPlainHead(remapped.numbers, palette.entries, fixed, palette.count);
    screen.clut.fill(numbered.clut[0]);
    std::copy(numbered.clut.begin(), numbered.clut.begin() + palette.count, screen.clut.begin());
    screen.plainHead = numbered.plainHead;
    screen.bytes = PackScreen(numbered.numbers, screen.clut);
    return screen;
}

}  // namespace ss4
