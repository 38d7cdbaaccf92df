#include "encode/remap.h"

#include <algorithm>
#include <optional>

#include "encode/dither.h"
#include "encode/polish.h"
#include "encode/objective.h"
#include "encode/tuning.h"

namespace ss4 {
using namespace tuning;
namespace {

// What Auto tries, in the order that settles ties.
constexpr Dither TRIALS[] = {Dither::FloydSteinberg, Dither::SierraLite, Dither::Jarvis, Dither::Atkinson,
                             Dither::Pattern,        Dither::Bayer8,     Dither::Bayer4, Dither::None};

}  // namespace

Remapped RemapPicture(const LinearImage& picture, std::span<const Colour> byteColours, const WorkingPalette& palette,
                      Dither asked, int strength, const EncoderObjective* atScreen)
{
    Remapped out;
    if (asked != Dither::Auto) {
        out.dither = asked;
        out.numbers = DitherPicture(picture, byteColours, palette, asked, strength);
        return out;
    }
    std::optional<EncoderObjective> own;
    const EncoderObjective& scorer = atScreen != nullptr ? *atScreen : own.emplace(picture, 1.0);
    const auto colours = std::span(palette.linear).first(palette.count);
    ContrastSets sets(palette, byteColours.size());
    MixCache mixes(palette, byteColours.size());
    // Every method, ranked by the trials' cheaper objective; the best few by the whole.
    struct Tried {
        double rank;
        Dither dither;
        std::vector<std::uint8_t> numbers;
    };
    std::vector<Tried> tried;
    for (Dither trial : TRIALS) {
        std::vector<std::uint8_t> candidate = DitherPicture(picture, byteColours, palette, trial, strength, &sets, &mixes);
        tried.push_back({scorer.TrialScore(candidate, colours), trial, std::move(candidate)});
    }
    std::stable_sort(tried.begin(), tried.end(), [](const Tried& a, const Tried& b) { return a.rank < b.rank; });
    tried.resize(std::min(tried.size(), AUTO_FINALISTS));
    double best = 0;
    for (Tried& t : tried) {
        const double score = scorer.ScoreNumbers(t.numbers, colours);
        if (out.numbers.empty() || score < best) {
            best = score;
            out.numbers = std::move(t.numbers);
            out.dither = t.dither;
        }
    }
    // The search dithers further wherever that helps; a weaker strength asks for less.
    if (strength == 100 && palette.count > 1) {
        std::vector<std::uint8_t> polished = out.numbers;
        PolishNumbers(picture, byteColours, palette, polished, POLISH_PASSES, Smoothness(picture), &sets);
        if (scorer.ScoreNumbers(polished, colours) < best) {
            out.numbers = std::move(polished);
            out.polished = true;
        }
    }
    return out;
}

}  // namespace ss4
