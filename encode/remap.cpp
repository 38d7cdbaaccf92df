#include "encode/remap.h"

#include "encode/dither.h"
#include "encode/polish.h"
#include "encode/objective.h"

namespace ss4 {
namespace {

// What Auto tries, in the order that settles ties.
constexpr Dither TRIALS[] = {Dither::FloydSteinberg, Dither::SierraLite, Dither::Jarvis, Dither::Atkinson,
                             Dither::Pattern,        Dither::Bayer8,     Dither::Bayer4, Dither::None};

// Passes of the pixel search after Auto's best trial; later passes find little.
constexpr int POLISH_PASSES = 4;

}  // namespace

Remapped RemapPicture(const LinearImage& picture, std::span<const Colour> byteColours, const WorkingPalette& palette,
                      Dither asked, int strength)
{
    Remapped out;
    const std::vector<std::uint8_t> smooth = SmoothAreas(picture);
    if (asked != Dither::Auto) {
        out.dither = asked;
        out.numbers = DitherPicture(picture, byteColours, palette, asked, strength, smooth);
        return out;
    }
    const EncoderObjective scorer(picture, 1.0);
    const auto colours = std::span(palette.linear).first(palette.count);
    MixCache mixes(palette, byteColours.size());
    double best = 0;
    for (Dither trial : TRIALS) {
        std::vector<std::uint8_t> candidate = DitherPicture(picture, byteColours, palette, trial, strength, smooth, &mixes);
        const double score = scorer.ScoreNumbers(candidate, colours);
        if (out.numbers.empty() || score < best) {
            best = score;
            out.numbers = std::move(candidate);
            out.dither = trial;
        }
    }
    // The search dithers further wherever that helps; a weaker strength asks for less.
    if (strength == 100 && palette.count > 1) {
        std::vector<std::uint8_t> polished = out.numbers;
        PolishNumbers(picture, byteColours, palette, polished, POLISH_PASSES, smooth, &mixes);
        if (scorer.ScoreNumbers(polished, colours) < best) {
            out.numbers = std::move(polished);
            out.polished = true;
        }
    }
    return out;
}

}  // namespace ss4
