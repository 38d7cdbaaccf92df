// imgtoss4: turns pictures of any common format into mode 4 screen files, many at once,
// without a window.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <getopt.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "encode/encoder.h"
#include "encode/measure.h"
#include "encode/resample.h"
#include "encode/scielab.h"
#include "export/file_writer.h"
#include "screen/decode.h"
#include "screen/picture.h"
#include "tools/batch_command.h"
#include "tools/command_line.h"
#include "tools/picture_reader.h"

namespace {

constexpr ss4::Program PROGRAM{
    "imgtoss4",
    "usage: imgtoss4 [options] [-o OUTPUT] [-f] [-j N] [-q] PICTURE...",
    "Turns pictures (PNG, JPEG, GIF, BMP, WebP, TIFF, ...) into mode 4 screen files.\n"
    "Each PICTURE.ext becomes PICTURE.ss4 beside it.\n\n"
    "Geometry:\n"
    "  --fit                the whole picture, bars in the background colour (default)\n"
    "  --fill               the centre of the picture, cropped to fill the screen\n"
    "  --stretch            the whole picture, distorted to fill the screen\n"
    "  --pixel-aspect R     width over height of one screen pixel: 1.2, or 6:5 (default 1)\n"
    "  --resample smooth|nearest\n"
    "                       smooth averages and interpolates; nearest keeps pixel art's\n"
    "                       pixels whole (default smooth)\n"
    "  --background N       machine colour 0-127 behind transparency and in the bars\n"
    "                       (default 0, black)\n\n"
    "Colours:\n"
    "  --colours, --colors N\n"
    "                       use N distinct colours, 1-16 (default 16)\n"
    "  --palette LIST       fix the first look-up entries, e.g. 0 or 0,127,8; the\n"
    "                       rest are chosen\n"
    "  --dither NAME        auto, none, floyd-steinberg, atkinson, sierra-lite, jarvis,\n"
    "                       bayer4, bayer8 or pattern (default auto: the best measured)\n"
    "  --strength N         how strongly to dither, 0-100 (default 100)\n"
    "  --report             print each screen's measures and colours\n\n"
    "Files:\n"
    "  -o, --output PATH    with one PICTURE: the screen to write, or a folder to write\n"
    "                       it into; with several: the folder to write them into\n"
    "  -f, --force          replace screen files that exist (never an input file)\n"
    "  -j, --jobs N         convert N pictures at a time (default: one per processor)\n"
    "  -q, --quiet          print nothing but errors (and --report)\n",
    23,
    "all converted",
    "a picture could not be converted",
    "screen",
};
constexpr double MIN_PIXEL_ASPECT = 0.25;
constexpr double MAX_PIXEL_ASPECT = 4.0;

// A plain number (1.2) or a ratio of two (6:5 or 6/5).
std::optional<double> ParseAspect(const std::string& text)
{
    const auto number = [](const std::string& part) -> std::optional<double> {
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(part.c_str(), &end);
        if (part.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value <= 0) return std::nullopt;
        return value;
    };
    const std::size_t split = text.find_first_of(":/");
    std::optional<double> value = split == std::string::npos ? number(text) : std::nullopt;
    if (split != std::string::npos) {
        const auto a = number(text.substr(0, split));
        const auto b = number(text.substr(split + 1));
        if (a && b) value = *a / *b;
    }
    if (!value || *value < MIN_PIXEL_ASPECT || *value > MAX_PIXEL_ASPECT) return std::nullopt;
    return value;
}

// Comma-separated distinct machine colours, at most one per look-up entry.
std::optional<std::vector<int>> ParsePalette(const std::string& text)
{
    std::vector<int> colours;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const auto value = ss4::ParseWholeNumber(text.substr(start, comma - start).c_str(), 0, ss4::PALETTE_ENTRIES - 1);
        if (!value) return std::nullopt;
        for (int c : colours) {
            if (c == *value) return std::nullopt;
        }
        colours.push_back(static_cast<int>(*value));
        start = comma + 1;
    }
    if (colours.empty() || colours.size() > static_cast<std::size_t>(ss4::CLUT_ENTRIES)) return std::nullopt;
    return colours;
}

// The screen belongs beside the picture: its last extension replaced, or added.
std::string ScreenNameFor(std::string_view picture)
{
    return std::filesystem::path(picture).replace_extension(".ss4").string();
}

struct Settings {
    ss4::GeometryOptions geometry;
    ss4::EncodeOptions encode;
    bool report = false;
};

// "title.ss4: error 1.84, s-cielab 2.10 (x2) 1.05 (x1), added texture 3.20, block
// colour 0.61 (95th) 1.40 (worst), saturated specks 0.12%, dither floyd-steinberg,
// colours 0,8,7,..." for --report.
std::string ReportOf(const ss4::BatchEntry& entry, const ss4::LinearImage& reference, const ss4::EncodedScreen& screen,
                     int colours)
{
    ss4::Picture shown = ss4::CreatePicture(1);
    ss4::DecodeScreen(screen.bytes, 1, ss4::MACHINE_PALETTE, shown.pixels.data(), shown.Stride());
    char measure[256];
    const ss4::BlockColourError blocks = ss4::MeasureBlockColourError(reference, shown);
    std::snprintf(measure, sizeof measure,
                  "%.2f, s-cielab %.2f (x2) %.2f (x1), added texture %.2f, block colour %.2f (95th) %.2f (worst), "
                  "saturated specks %.2f%%",
                  ss4::MeasureScreenError(reference, shown),
                  ss4::MeasureScielab(reference, shown, ss4::SAMPLES_PER_DEGREE_X2),
                  ss4::MeasureScielab(reference, shown, ss4::SAMPLES_PER_DEGREE_X1),
                  ss4::MeasureAddedTexture(reference, shown), blocks.percentile95, blocks.worst,
                  ss4::MeasureSaturatedSpecks(reference, shown, ss4::WHOLE_SCREEN));
    std::string text = entry.output + ": error " + measure + ", dither " + std::string(ss4::NameOf(screen.dither)) +
                       ", colours ";
    for (int i = 0; i < colours; ++i) text += (i > 0 ? "," : "") + std::to_string(screen.clut[static_cast<std::size_t>(i)]);
    return text + "\n";
}

ss4::BatchOutcome ConvertPicture(const ss4::BatchEntry& entry, const Settings& settings, ss4::Overwrite overwrite)
{
    // The measure compares the screen with the source stretched by area averaging, so a
    // report on a stretched picture needs the whole source (an enlarged or nearest-sampled
    // screen differs from that). Otherwise the fitted picture, bars and crop included, is
    // the reference. The screen's bytes are the same either way.
    const bool wholeSource = settings.report && settings.geometry.fit == ss4::Fit::Stretch;
    ss4::PictureRead read = wholeSource ? ss4::ReadPicture(entry.input, settings.geometry.background)
                                        : ss4::ReadPictureForScreen(entry.input, settings.geometry);
    if (!read.Ok()) return {false, ss4::DescribeFailure(read.failure, entry.input), {}};
    const ss4::LinearImage fitted = wholeSource ? ss4::FitToScreen(read.image, settings.geometry) : std::move(read.image);
    const ss4::LinearImage& reference = wholeSource ? read.image : fitted;
    const ss4::EncodedScreen screen = ss4::EncodeScreen(fitted, settings.encode);
    const ss4::Failure written = ss4::WriteFileContents(screen.bytes, entry.output, overwrite);
    if (!written.Ok()) return {false, ss4::DescribeFailure(written, entry.output), {}};
    // A table fixed by --palette, or one of two or three colours, can leave the first
    // bytes looking like another format's; the screen is still what was asked for.
    const std::string warning =
        screen.plainHead ? std::string() : entry.output + ": warning: other programs may take this screen for another format";
    return {true, warning, settings.report ? ReportOf(entry, reference, screen, settings.encode.colours) : std::string()};
}

enum LongOnly {
    FIT = 256,
    FILL,
    STRETCH,
    PIXEL_ASPECT,
    RESAMPLE,
    BACKGROUND,
    COLOURS,
    PALETTE,
    DITHER,
    STRENGTH,
    REPORT,
};

// Takes what getopt_long returned when it is an option of the screen's geometry: true
// when it was (error then holds the message for a bad value, or is empty).
bool TakeGeometryOption(int c, const char* value, ss4::GeometryOptions& geometry, std::string& error)
{
    error.clear();
    switch (c) {
    case FIT: geometry.fit = ss4::Fit::Contain; return true;
    case FILL: geometry.fit = ss4::Fit::Cover; return true;
    case STRETCH: geometry.fit = ss4::Fit::Stretch; return true;
    case PIXEL_ASPECT:
        if (const auto aspect = ParseAspect(value)) {
            geometry.pixelAspect = *aspect;
        } else {
            error = "pixel aspect must be a number or a ratio W:H from 0.25 to 4";
        }
        return true;
    case RESAMPLE:
        if (std::string(value) == "smooth") {
            geometry.filter = ss4::ResampleFilter::Smooth;
        } else if (std::string(value) == "nearest") {
            geometry.filter = ss4::ResampleFilter::Nearest;
        } else {
            error = "resample must be smooth or nearest";
        }
        return true;
    case BACKGROUND:
        if (const auto colour = ss4::ParseWholeNumber(value, 0, ss4::PALETTE_ENTRIES - 1)) {
            geometry.background = ss4::LinearOfPaletteEntry(static_cast<int>(*colour));
        } else {
            error = "background must be a machine colour number from 0 to 127";
        }
        return true;
    default: return false;
    }
}

// The same for an option of the screen's colours.
bool TakeColourOption(int c, const char* value, ss4::EncodeOptions& encode, std::string& error)
{
    error.clear();
    switch (c) {
    case COLOURS:
        if (const auto colours = ss4::ParseWholeNumber(value, 1, ss4::CLUT_ENTRIES)) {
            encode.colours = static_cast<int>(*colours);
        } else {
            error = "colours must be a whole number from 1 to 16";
        }
        return true;
    case PALETTE:
        if (auto palette = ParsePalette(value)) {
            encode.fixedPalette = std::move(*palette);
        } else {
            error = "palette must list 1 to 16 distinct machine colour numbers (0-127), separated by commas";
        }
        return true;
    case DITHER:
        if (const auto dither = ss4::DitherFromName(value)) {
            encode.dither = *dither;
        } else {
            error = "dither must be auto, none, floyd-steinberg, atkinson, sierra-lite, jarvis, bayer4, bayer8 or "
                    "pattern";
        }
        return true;
    case STRENGTH:
        if (const auto strength = ss4::ParseWholeNumber(value, 0, 100)) {
            encode.strength = static_cast<int>(*strength);
        } else {
            error = "strength must be a whole number from 0 to 100";
        }
        return true;
    default: return false;
    }
}

struct CommandLine {
    Settings settings;
    ss4::BatchCommandOptions batch;
    std::vector<std::string> files;
};

// Reads the options into line. Returns the exit status when the command ends here: help,
// version or a usage error.
std::optional<int> ReadCommandLine(int argc, char** argv, CommandLine& line)
{
    const std::vector<option> longOptions = ss4::LongOptions(
        {
            {"fit", no_argument, nullptr, FIT},
            {"fill", no_argument, nullptr, FILL},
            {"stretch", no_argument, nullptr, STRETCH},
            {"pixel-aspect", required_argument, nullptr, PIXEL_ASPECT},
            {"resample", required_argument, nullptr, RESAMPLE},
            {"background", required_argument, nullptr, BACKGROUND},
            {"colours", required_argument, nullptr, COLOURS},
            {"colors", required_argument, nullptr, COLOURS},
            {"palette", required_argument, nullptr, PALETTE},
            {"dither", required_argument, nullptr, DITHER},
            {"strength", required_argument, nullptr, STRENGTH},
            {"report", no_argument, nullptr, REPORT},
        },
        ss4::BATCH_LONG_OPTIONS);
    const std::string shortOptions = std::string(ss4::COMMON_SHORT_OPTIONS) + ss4::BATCH_SHORT_OPTIONS;
    Settings& settings = line.settings;
    std::string error;
    opterr = 0;
    ss4::OptionReader options(argc, argv, shortOptions, longOptions);
    for (int c; (c = options.Next()) != -1;) {
        if (c == REPORT) {
            settings.report = true;
        } else if (ss4::TakeBatchOption(c, optarg, line.batch, error) ||
                   TakeGeometryOption(c, optarg, settings.geometry, error) ||
                   TakeColourOption(c, optarg, settings.encode, error)) {
            if (!error.empty()) return PROGRAM.UsageError(error);
        } else {
            return PROGRAM.AnswerOtherOption(c, options.Argument());
        }
    }
    if (settings.encode.fixedPalette.size() > static_cast<std::size_t>(settings.encode.colours)) {
        return PROGRAM.UsageError("the palette fixes more entries than --colours allows");
    }
    line.files.assign(argv + optind, argv + argc);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    ss4::CheckStandardOutputAtExit(PROGRAM.name);
    CommandLine line;
    if (const std::optional<int> status = ReadCommandLine(argc, argv, line)) return *status;
    ss4::PreparePictureReading();
    return ss4::RunBatchCommandLine(PROGRAM, line.files, line.batch, ScreenNameFor, [&](const ss4::BatchEntry& entry) {
        return ConvertPicture(entry, line.settings, line.batch.overwrite);
    });
}
