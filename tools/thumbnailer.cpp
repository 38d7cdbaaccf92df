// ss4-thumbnailer: the file manager's thumbnail of a mode 4 screen file, after the
// freedesktop thumbnailer convention (Exec=ss4-thumbnailer -s %s %i %o).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/thumbnail.h"

namespace {

constexpr ss4::Program PROGRAM{
    "ss4-thumbnailer",
    "usage: ss4-thumbnailer -s SIZE INPUT OUTPUT.png",
    "Writes a PNG thumbnail of a mode 4 screen file whose longer side is at most SIZE:\n"
    "enlarged by whole factors (up to 512x384), reduced by averaging whole blocks.\n\n"
    "  -s, --size SIZE    the largest width or height, in pixels\n",
    21,
    "written",
    "the thumbnail could not be made",
    "thumbnail",
};

}  // namespace

int main(int argc, char** argv)
{
    ss4::CheckStandardOutputAtExit(PROGRAM.name);
    const std::vector<option> longOptions = ss4::LongOptions({{"size", required_argument, nullptr, 's'}});
    const std::string shortOptions = std::string(ss4::COMMON_SHORT_OPTIONS) + "s:";
    int size = 0;
    opterr = 0;
    ss4::OptionReader options(argc, argv, shortOptions, longOptions);
    for (int c; (c = options.Next()) != -1;) {
        if (c != 's') return PROGRAM.AnswerOtherOption(c, options.Argument());
        // Every size from 512 up gives the same thumbnail.
        const std::optional<long> value = ss4::ParseWholeNumber(optarg, 1, INT_MAX, ss4::AboveRange::Capped);
        if (!value) return PROGRAM.UsageError("size must be a whole number of at least 1");
        size = static_cast<int>(*value);
    }
    if (size == 0) return PROGRAM.UsageError("-s SIZE is required");
    if (argc - optind != 2) return PROGRAM.UsageError("needs INPUT and OUTPUT");
    const std::string input = argv[optind];
    const std::string output = argv[optind + 1];

    ss4::Failure result;
    try {
        result = ss4::ThumbnailScreenFile(input, output, size);
    } catch (const std::bad_alloc&) {
        result = ss4::FailedWith(ss4::FailureCode::MemoryError);
    }
    if (!result.Ok()) {
        const std::string& named = ss4::FailedWriting(result.code) ? output : input;
        std::fprintf(stderr, "%.*s: ", static_cast<int>(PROGRAM.name.size()), PROGRAM.name.data());
        ss4::WriteShown(stderr, ss4::DescribeFailure(result, named));
        std::fputc('\n', stderr);
        return ss4::EXIT_CONVERT_FAILED;
    }
    return EXIT_SUCCESS;
}
