// The encoder's stages on a photo-like picture: choosing the colours, each dithering
// method alone, and the whole EncodeScreen (choice, Auto's trials and the polish).
#include <benchmark/benchmark.h>

#include "bench/photo_like.h"
#include "encode/colour_choice.h"
#include "encode/dither.h"
#include "encode/encoder.h"
#include "encode/polish.h"
#include "encode/scielab.h"
#include "encode/scorer.h"

namespace {

using namespace ss4;
using bench::PhotoLike;

void BM_Choose(benchmark::State& state)
{
    const LinearImage& picture = PhotoLike();
    const std::vector<Colour> colours = ByteColours(picture);
    for (auto _ : state) {
        WorkingPalette palette = ChooseColours(picture, colours, EncodeOptions{}, Dither::FloydSteinberg);
        benchmark::DoNotOptimize(palette.entries.data());
    }
}
BENCHMARK(BM_Choose)->Name("Encode/choose")->Unit(benchmark::kMillisecond);

void BM_Dither(benchmark::State& state, Dither method)
{
    const LinearImage& picture = PhotoLike();
    const std::vector<Colour> colours = ByteColours(picture);
    const WorkingPalette palette = ChooseColours(picture, colours, EncodeOptions{}, Dither::FloydSteinberg);
    for (auto _ : state) {
        std::vector<std::uint8_t> numbers = DitherPicture(picture, colours, palette, method, 100);
        benchmark::DoNotOptimize(numbers.data());
    }
}

void BM_Polish(benchmark::State& state)
{
    const LinearImage& picture = PhotoLike();
    const std::vector<Colour> colours = ByteColours(picture);
    const WorkingPalette palette = ChooseColours(picture, colours, EncodeOptions{}, Dither::FloydSteinberg);
    const std::vector<std::uint8_t> dithered = DitherPicture(picture, colours, palette, Dither::SierraLite, 100);
    for (auto _ : state) {
        std::vector<std::uint8_t> numbers = dithered;
        PolishNumbers(picture, colours, palette, numbers, 4);
        benchmark::DoNotOptimize(numbers.data());
    }
}
BENCHMARK(BM_Polish)->Name("Encode/polish")->Unit(benchmark::kMillisecond);

void BM_Score(benchmark::State& state)
{
    const LinearImage& picture = PhotoLike();
    const ScreenScorer scorer(picture);
    for (auto _ : state) benchmark::DoNotOptimize(scorer.Score(picture, true));
}
BENCHMARK(BM_Score)->Name("Encode/score")->Unit(benchmark::kMillisecond);

// A dithered candidate as the encoder's trials score it: colour numbers and a palette.
struct Candidate {
    std::vector<std::uint8_t> numbers;
    std::vector<LinearColour> colours;
};

const Candidate& DitheredCandidate()
{
    static const Candidate candidate = [] {
        const LinearImage& picture = PhotoLike();
        const std::vector<Colour> colours = ByteColours(picture);
        const WorkingPalette palette = ChooseColours(picture, colours, EncodeOptions{}, Dither::FloydSteinberg);
        Candidate c;
        c.numbers = DitherPicture(picture, colours, palette, Dither::FloydSteinberg, 100);
        c.colours.assign(palette.linear.begin(), palette.linear.end());
        return c;
    }();
    return candidate;
}

void BM_ScoreNumbers(benchmark::State& state)
{
    const ScreenScorer scorer(PhotoLike());
    const Candidate& candidate = DitheredCandidate();
    for (auto _ : state) benchmark::DoNotOptimize(scorer.ScoreNumbers(candidate.numbers, candidate.colours));
}
BENCHMARK(BM_ScoreNumbers)->Name("Encode/score/numbers")->Unit(benchmark::kMillisecond);

// S-CIELAB's scorer beside the blurred measure's: the same candidate, at x2 and x1.
void BM_ScielabScoreNumbers(benchmark::State& state, double samplesPerDegree)
{
    const ScielabScorer scorer(PhotoLike(), samplesPerDegree);
    const Candidate& candidate = DitheredCandidate();
    for (auto _ : state) benchmark::DoNotOptimize(scorer.ScoreNumbers(candidate.numbers, candidate.colours));
}
BENCHMARK_CAPTURE(BM_ScielabScoreNumbers, x2, SAMPLES_PER_DEGREE_X2)
    ->Name("Encode/score/s-cielab-20")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScielabScoreNumbers, x1, SAMPLES_PER_DEGREE_X1)
    ->Name("Encode/score/s-cielab-40")
    ->Unit(benchmark::kMillisecond);

void BM_EncodeScreen(benchmark::State& state, Dither method)
{
    const LinearImage& picture = PhotoLike();
    EncodeOptions options;
    options.dither = method;
    for (auto _ : state) {
        EncodedScreen screen = EncodeScreen(picture, options);
        benchmark::DoNotOptimize(screen.bytes.data());
    }
}
BENCHMARK_CAPTURE(BM_EncodeScreen, auto, Dither::Auto)->Name("Encode/screen")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeScreen, fs, Dither::FloydSteinberg)
    ->Name("Encode/screen/floyd-steinberg")
    ->Unit(benchmark::kMillisecond);

const int registered = [] {
    for (Dither method : {Dither::None, Dither::FloydSteinberg, Dither::Atkinson, Dither::SierraLite, Dither::Jarvis,
                          Dither::Bayer4, Dither::Bayer8, Dither::Pattern}) {
        benchmark::RegisterBenchmark(("Encode/dither/" + std::string(NameOf(method))).c_str(), BM_Dither, method)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace
