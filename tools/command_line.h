// What every program here shares on its command line: the exit statuses, the usage
// error, the help's closing lines, -h and -V, and the whole numbers its options take.
#pragma once

#include <cstdio>
#include <getopt.h>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ss4 {

inline constexpr int EXIT_CONVERT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// getopt_long's letters for -h and -V, with ':' first so that a missing value is told
// apart from an unknown option; a program adds its own behind them.
inline constexpr std::string_view COMMON_SHORT_OPTIONS = ":hV";

// A program's own long options, then --help, --version and more, ended as getopt_long
// wants them.
std::vector<option> LongOptions(std::initializer_list<option> own, std::span<const option> more = {});

struct Program {
    std::string_view name;   // "ss4topng"
    std::string_view usage;  // "usage: ss4topng ..."
    // The help between the usage line and -h: what the program does and its own options.
    std::string_view help;
    int optionColumn;  // where the options' descriptions start in the help
    // The exit statuses 0 and EXIT_CONVERT_FAILED in words, for the help's last line.
    std::string_view succeeded;
    std::string_view failed;
    std::string_view outputKind;  // what it writes: "screen", "PNG"

    // Prints "name: message" and the usage line on standard error; returns EXIT_USAGE.
    int UsageError(const std::string& message) const;

    // Prints the usage line, the help, -h, -V and --, and what the exit statuses mean.
    void PrintHelp() const;

    // The answer to what getopt_long returned when it is none of the program's own
    // options: -h, -V, a missing value or an unknown option, where argument is what the
    // option came in (OptionReader::Argument). Returns the exit status.
    int AnswerOtherOption(int c, const char* argument) const;
};

// getopt_long over one command line, keeping track of the argument each option came
// in, so that an unknown one is named as typed ("-dash.jpg", not the program's name:
// getopt_long stays on an argument until its last letter is read).
class OptionReader {
public:
    OptionReader(int argc, char** argv, std::string_view shortOptions, const std::vector<option>& longOptions)
        : argc_(argc), argv_(argv), shortOptions_(shortOptions), longOptions_(longOptions)
    {
    }

    // What getopt_long returns, with optarg and optind as it leaves them.
    int Next();
    // The argument the last option came in.
    const char* Argument() const { return at_ < argc_ ? argv_[at_] : ""; }

private:
    int argc_;
    char** argv_;
    std::string shortOptions_;
    const std::vector<option>& longOptions_;
    int at_ = 0;
    bool withinArgument_ = false;
};

// Makes a failed write to standard output (a full disk, a file size limit) an error
// that is not lost with what was printed: at exit, standard output is flushed, and if
// any of it failed, "name: unable to write to standard output (reason)" goes to standard
// error and the exit status becomes EXIT_CONVERT_FAILED. Called once, first in main;
// name must outlive the process (a literal).
void CheckStandardOutputAtExit(std::string_view name);

// fflush, keeping the reason of standard output's first failure for that line.
// Writes text as a line of a message shows it: control characters (a newline or an
// escape sequence in a file name) as \n, \t, \r or \xNN, so that one message is one
// line and a name cannot forge another. Allocates nothing.
void WriteShown(std::FILE* stream, std::string_view text);

void FlushOutput(std::FILE* stream);

// What a number above high becomes: refused, or read as high (a number too large for a
// long too) when every larger value means the same.
enum class AboveRange { Refused, Capped };

// The whole number text holds, with nothing after it, when it lies from low to high;
// otherwise nothing. What the tools' numeric options take.
std::optional<long> ParseWholeNumber(const char* text, long low, long high, AboveRange above = AboveRange::Refused);

}  // namespace ss4
