// ss4topng: converts mode 4 screen files to PNG without a window.
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <string>
#include <vector>

#include "export/save_names.h"
#include "tools/convert.h"

namespace {

constexpr int EXIT_CONVERT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr const char* USAGE = "usage: ss4topng [--zoom 1|2] [-o OUTPUT.png] FILE.ss4...";

int UsageError(const char* message)
{
    std::fprintf(stderr, "ss4topng: %s\n%s\n", message, USAGE);
    return EXIT_USAGE;
}

void PrintHelp()
{
    std::printf("%s\n\n"
                "Converts mode 4 screen files to PNG. Each FILE.ss4 becomes FILE.png beside it.\n\n"
                "  -z, --zoom 1|2     scale: 1 gives 256x192, 2 gives 512x384 (default 1)\n"
                "  -o, --output PATH  the PNG to write (one input file only)\n"
                "  -h, --help         show this help\n"
                "  -V, --version      show the version\n\n"
                "Exit status: 0 all converted, 1 a file could not be converted, 2 usage error.\n",
                USAGE);
}

}  // namespace

int main(int argc, char** argv)
{
    static const option longOptions[] = {
        {"zoom", required_argument, nullptr, 'z'},
        {"output", required_argument, nullptr, 'o'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int zoom = 1;
    std::string output;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":z:o:hV", longOptions, nullptr)) != -1;) {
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
        case 'h': PrintHelp(); return EXIT_SUCCESS;
        case 'V': std::printf("ss4topng " SS4_VERSION "\n"); return EXIT_SUCCESS;
        case ':': return UsageError((std::string("option needs a value: ") + argv[optind - 1]).c_str());
        default: return UsageError((std::string("unknown option: ") + argv[optind - 1]).c_str());
        }
    }
    const std::vector<std::string> files(argv + optind, argv + argc);
    if (files.empty()) return UsageError("no input file");
    if (!output.empty() && files.size() > 1) return UsageError("-o takes one input file");

    int status = EXIT_SUCCESS;
    for (const std::string& file : files) {
        const std::string target = output.empty() ? ss4::PngNameFor(file) : output;
        const ss4::ConvertResult result = ss4::ConvertScreenFile(file, target, zoom);
        if (!result.Ok()) {
            const std::string& named = result.writeFailed ? target : file;
            std::fprintf(stderr, "ss4topng: %s: %s\n", named.c_str(), ss4::DescribeFailure(result).c_str());
            status = EXIT_CONVERT_FAILED;
        }
    }
    return status;
}
