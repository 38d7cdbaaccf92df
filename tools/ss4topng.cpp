// ss4topng: converts mode 4 screen files to PNG without a window, many at once.
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <string>
#include <vector>

#include "export/save_names.h"
#include "tools/batch_command.h"
#include "tools/convert.h"

namespace {

constexpr const char* USAGE = "usage: ss4topng [-z 1|2] [-o OUTPUT] [-f] [-j N] [-q] FILE.ss4...";

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "ss4topng: %s\n%s\n", message.c_str(), USAGE);
    return ss4::EXIT_USAGE;
}

void PrintHelp()
{
    std::printf("%s\n\n"
                "Converts mode 4 screen files to PNG. Each FILE.ss4 becomes FILE.png beside it.\n\n"
                "  -z, --zoom 1|2     scale: 1 gives 256x192, 2 gives 512x384 (default 1)\n"
                "  -o, --output PATH  with one FILE: the PNG to write, or a folder to write it into;\n"
                "                     with several: the folder to write them into\n"
                "  -f, --force        replace PNG files that exist (never an input file)\n"
                "  -j, --jobs N       convert N files at a time (default: one per processor)\n"
                "  -q, --quiet        print nothing but errors\n"
                "  -h, --help         show this help\n"
                "  -V, --version      show the version\n\n"
                "Exit status: 0 all converted, 1 a file could not be converted, 2 usage error.\n",
                USAGE);
}

// One screen file to its PNG, as the batch converts each entry.
ss4::BatchOutcome ConvertEntry(const ss4::BatchEntry& entry, int zoom, ss4::Overwrite overwrite)
{
    const ss4::ConvertResult result = ss4::ConvertScreenFile(entry.input, entry.output, zoom, overwrite);
    if (result.Ok()) return {true, {}, {}};
    if (result.writeFailed) return {false, ss4::DescribeWriteFailure(entry.output, result.systemError, overwrite), {}};
    return {false, entry.input + ": " + ss4::DescribeFailure(result), {}};
}

}  // namespace

int main(int argc, char** argv)
{
    static const option longOptions[] = {
        {"zoom", required_argument, nullptr, 'z'},
        {"output", required_argument, nullptr, 'o'},
        {"force", no_argument, nullptr, 'f'},
        {"jobs", required_argument, nullptr, 'j'},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int zoom = 1;
    ss4::Overwrite overwrite = ss4::Overwrite::Refuse;
    int jobs = ss4::AvailableProcessors();
    bool quiet = false;
    std::string output;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":z:o:fj:qhV", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'z':
            if (std::string(optarg) == "1") {
                zoom = 1;
            } else if (std::string(optarg) == "2") {
                zoom = 2;
            } else {
                return UsageError("zoom must be 1 or 2");
            }
            break;
        case 'o': output = optarg; break;
        case 'f': overwrite = ss4::Overwrite::Replace; break;
        case 'j':
            if (!ss4::ParseJobs(optarg, jobs)) return UsageError("jobs must be a whole number of at least 1");
            break;
        case 'q': quiet = true; break;
        case 'h': PrintHelp(); return EXIT_SUCCESS;
        case 'V': std::printf("ss4topng " SS4_VERSION "\n"); return EXIT_SUCCESS;
        case ':': return UsageError(std::string("option needs a value: ") + argv[optind - 1]);
        default: return UsageError(std::string("unknown option: ") + argv[optind - 1]);
        }
    }
    const std::vector<std::string> files(argv + optind, argv + argc);
    if (files.empty()) return UsageError("no input file");

    std::string error;
    const auto pngName = [](std::string_view input) { return ss4::PngNameFor(input); };
    const std::vector<ss4::BatchEntry> entries = ss4::PlanCommand(files, output, pngName, error);
    if (!error.empty()) return UsageError(error);
    return ss4::RunBatchCommand("ss4topng", entries, jobs, quiet, [&](const ss4::BatchEntry& entry) {
        return ConvertEntry(entry, zoom, overwrite);
    });
}
