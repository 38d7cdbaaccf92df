#include "tools/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ss4 {
namespace {

std::string_view outputProgramName;
int outputError = 0;

void CloseStandardOutput()
{
    const bool failedBefore = std::ferror(stdout) != 0;
    FlushOutput(stdout);
    if (!failedBefore && outputError == 0) return;
    const int name = static_cast<int>(outputProgramName.size());
    // A failure's reason is known only where a flush met it.
    if (outputError != 0) {
        std::fprintf(stderr, "%.*s: unable to write to standard output (%s)\n", name, outputProgramName.data(),
                     std::strerror(outputError));
    } else {
        std::fprintf(stderr, "%.*s: unable to write to standard output\n", name, outputProgramName.data());
    }
    std::_Exit(EXIT_CONVERT_FAILED);
}

void PrintOption(int column, const char* names, const char* text)
{
    std::printf("  %-*s%s\n", column - 2, names, text);
}

}  // namespace

void CheckStandardOutputAtExit(std::string_view name)
{
    outputProgramName = name;
    std::atexit(CloseStandardOutput);
}

void FlushOutput(std::FILE* stream)
{
    errno = 0;
    if (std::fflush(stream) != 0 && stream == stdout && outputError == 0) outputError = errno != 0 ? errno : EIO;
}

std::vector<option> LongOptions(std::initializer_list<option> own, std::span<const option> more)
{
    std::vector<option> options(own);
    options.push_back({"help", no_argument, nullptr, 'h'});
    options.push_back({"version", no_argument, nullptr, 'V'});
    options.insert(options.end(), more.begin(), more.end());
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

void WriteShown(std::FILE* stream, std::string_view text)
{
    std::size_t plain = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const auto c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
        if (i < text.size() && c >= 0x20 && c != 0x7F) continue;
        std::fwrite(text.data() + plain, 1, i - plain, stream);
        plain = i + 1;
        if (i == text.size()) break;
        if (c == '\n') {
            std::fputs("\\n", stream);
        } else if (c == '\t') {
            std::fputs("\\t", stream);
        } else if (c == '\r') {
            std::fputs("\\r", stream);
        } else {
            std::fprintf(stream, "\\x%02x", c);
        }
    }
}

int Program::UsageError(const std::string& message) const
{
    std::fprintf(stderr, "%.*s: ", static_cast<int>(name.size()), name.data());
    WriteShown(stderr, message);
    std::fprintf(stderr, "\n%.*s\n", static_cast<int>(usage.size()), usage.data());
    return EXIT_USAGE;
}

void Program::PrintHelp() const
{
    std::printf("%.*s\n\n%.*s", static_cast<int>(usage.size()), usage.data(), static_cast<int>(help.size()),
                help.data());
    PrintOption(optionColumn, "-h, --help", "show this help");
    PrintOption(optionColumn, "-V, --version", "show the version");
    PrintOption(optionColumn, "--", "the end of the options: a file name may start with -");
    std::printf("\nExit status: %d %.*s, %d %.*s, %d usage error.\n", EXIT_SUCCESS,
                static_cast<int>(succeeded.size()), succeeded.data(), EXIT_CONVERT_FAILED,
                static_cast<int>(failed.size()), failed.data(), EXIT_USAGE);
}

int Program::AnswerOtherOption(int c, const char* argument) const
{
    switch (c) {
    case 'h': PrintHelp(); return EXIT_SUCCESS;
    case 'V':
        std::printf("%.*s %s\n", static_cast<int>(name.size()), name.data(), SS4_VERSION);
        return EXIT_SUCCESS;
    case ':': return UsageError(std::string("option needs a value: ") + argument);
    default: return UsageError(std::string("unknown option: ") + argument);
    }
}

int OptionReader::Next()
{
    if (!withinArgument_) {
        // getopt_long passes over files to the next option, and moves them behind the
        // options only on a later call.
        at_ = optind;
        while (at_ < argc_ && (argv_[at_][0] != '-' || argv_[at_][1] == '\0')) ++at_;
    }
    const int c = getopt_long(argc_, argv_, shortOptions_.c_str(), longOptions_.data(), nullptr);
    withinArgument_ = c != -1 && optind == at_;
    return c;
}

std::optional<long> ParseWholeNumber(const char* text, long low, long high, AboveRange above)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low) return std::nullopt;
    if (errno == ERANGE || value > high) {
        if (above == AboveRange::Refused) return std::nullopt;
        return high;
    }
    if (errno != 0) return std::nullopt;
    return value;
}

}  // namespace ss4
