// ss4topng: converts mode 4 screen files to PNG without a window, many at once.
#include <string>
#include <vector>

#include "export/save_names.h"
#include "tools/batch_command.h"
#include "tools/command_line.h"
#include "tools/failure_line.h"
#include "tools/screen_to_png.h"

namespace {

constexpr ss4::Program PROGRAM{
    "ss4topng",
    "usage: ss4topng [-z 1|2] [-o OUTPUT] [-f] [-j N] [-q] FILE.ss4...",
    "Converts mode 4 screen files to PNG. Each FILE.ss4 becomes FILE.png beside it.\n\n"
    "  -z, --zoom 1|2     scale: 1 gives 256x192, 2 gives 512x384 (default 1)\n"
    "  -o, --output PATH  with one FILE: the PNG to write, or a folder to write it into;\n"
    "                     with several: the folder to write them into\n"
    "  -f, --force        replace PNG files that exist (never an input file)\n"
    "  -j, --jobs N       convert N files at a time (default: one per processor)\n"
    "  -q, --quiet        print nothing but errors\n",
    21,
    "all converted",
    "a file could not be converted",
    "PNG",
};

// One screen file to its PNG, as the batch converts each entry.
ss4::BatchOutcome ConvertEntry(const ss4::BatchEntry& entry, int zoom, ss4::Overwrite overwrite)
{
    const ss4::Failure result = ss4::ConvertScreenFile(entry.input, entry.output, zoom, overwrite);
    if (result.Ok()) return {true, {}, {}};
    return {false, ss4::DescribeFailure(result, ss4::FailedWriting(result.code) ? entry.output : entry.input), {}};
}

}  // namespace

int main(int argc, char** argv)
{
    ss4::CheckStandardOutputAtExit(PROGRAM.name);
    const std::vector<option> longOptions =
        ss4::LongOptions({{"zoom", required_argument, nullptr, 'z'}}, ss4::BATCH_LONG_OPTIONS);
    const std::string shortOptions = std::string(ss4::COMMON_SHORT_OPTIONS) + "z:" + ss4::BATCH_SHORT_OPTIONS;
    int zoom = 1;
    ss4::BatchCommandOptions batch;
    std::string error;
    opterr = 0;
    ss4::OptionReader options(argc, argv, shortOptions, longOptions);
    for (int c; (c = options.Next()) != -1;) {
        if (ss4::TakeBatchOption(c, optarg, batch, error)) {
            if (!error.empty()) return PROGRAM.UsageError(error);
        } else if (c == 'z') {
            const auto value = std::string(optarg);
            if (value != "1" && value != "2") return PROGRAM.UsageError("zoom must be 1 or 2");
            zoom = value == "1" ? 1 : 2;
        } else {
            return PROGRAM.AnswerOtherOption(c, options.Argument());
        }
    }
    const auto pngName = [](std::string_view input) { return ss4::PngNameFor(input); };
    return ss4::RunBatchCommandLine(
        PROGRAM, std::vector<std::string>(argv + optind, argv + argc), batch, pngName,
        [&](const ss4::BatchEntry& entry) { return ConvertEntry(entry, zoom, batch.overwrite); });
}
