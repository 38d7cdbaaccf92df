// ss4topng: converts mode 4 screen files to PNG without a window, many at once.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/batch.h"

namespace {

constexpr int EXIT_CONVERT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int MAX_JOBS = 1024;
constexpr const char* USAGE = "usage: ss4topng [-z 1|2] [-o OUTPUT] [-f] [-j N] [-q] FILE.ss4...";

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "ss4topng: %s\n%s\n", message.c_str(), USAGE);
    return EXIT_USAGE;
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

bool ParseJobs(const char* text, int& jobs)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 1) return false;
    jobs = value > MAX_JOBS ? MAX_JOBS : static_cast<int>(value);
    return true;
}

std::atomic<bool> interrupted{false};
std::atomic<int> interruptSignal{0};

void OnInterrupt(int signal)
{
    interruptSignal.store(signal);
    interrupted.store(true);
}

// Stops taking new files on Ctrl+C and the like, so that the files being written are
// finished or removed by the writer rather than left as temporary files.
void CatchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

// The line "done/total, files per second" on a terminal, redrawn in place.
class Progress {
public:
    Progress(bool enabled, std::size_t total) : enabled_(enabled), total_(total) {}

    void Show(std::size_t done, bool now = false)
    {
        if (!enabled_) return;
        if (done > done_) done_ = done;
        // A terminal that is redrawn for every file of a fast batch slows the batch.
        const auto time = std::chrono::steady_clock::now();
        if (!now && drawn_ && time - lastDrawn_ < std::chrono::milliseconds(100)) return;
        lastDrawn_ = time;
        const double seconds = std::chrono::duration<double>(time - start_).count();
        const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
        char line[128];
        std::snprintf(line, sizeof line, "\r\033[Kss4topng: %zu/%zu, %.0f files/s", done_, total_, rate);
        std::fputs(line, stderr);
        drawn_ = true;
    }

    void Clear()
    {
        if (drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }

    // A message on a line of its own, never mixed into the progress line.
    void Print(const std::string& message)
    {
        const bool redraw = drawn_;
        Clear();
        std::fputs(message.c_str(), stderr);
        if (redraw) Show(done_, true);
    }

private:
    bool enabled_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDrawn_;
};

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
    ss4::BatchOptions options;
    options.jobs = ss4::AvailableProcessors();
    bool quiet = false;
    std::string output;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":z:o:fj:qhV", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'z':
            if (std::string(optarg) == "1") {
                options.zoom = 1;
            } else if (std::string(optarg) == "2") {
                options.zoom = 2;
            } else {
                return UsageError("zoom must be 1 or 2");
            }
            break;
        case 'o': output = optarg; break;
        case 'f': options.overwrite = ss4::Overwrite::Replace; break;
        case 'j':
            if (!ParseJobs(optarg, options.jobs)) return UsageError("jobs must be a whole number of at least 1");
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

    std::vector<ss4::BatchEntry> entries;
    if (files.size() == 1 && !output.empty()) {
        entries = ss4::PlanSingle(files.front(), output);
    } else {
        struct stat st {};
        if (!output.empty() && (::stat(output.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            return UsageError("-o " + output + ": with several files -o must name an existing folder");
        }
        entries = ss4::PlanBatch(files, output);
    }

    Progress progress(!quiet && entries.size() > 1 && ::isatty(STDERR_FILENO) == 1, entries.size());
    CatchInterrupts();
    options.cancel = &interrupted;
    std::size_t converted = 0;
    std::size_t failed = 0;
    const std::size_t reported = ss4::RunBatch(
        entries, options,
        [&](std::size_t, const ss4::BatchOutcome& outcome) {
            if (outcome.ok) {
                ++converted;
            } else {
                ++failed;
                progress.Print("ss4topng: " + outcome.message + "\n");
            }
            progress.Show(converted + failed);
        },
        [&](std::size_t finished) { progress.Show(finished); });
    progress.Clear();

    if (reported < entries.size()) {
        std::fprintf(stderr, "ss4topng: interrupted after %zu of %zu files\n", reported, entries.size());
        std::signal(interruptSignal.load(), SIG_DFL);
        std::raise(interruptSignal.load());
        return 128 + interruptSignal.load();
    }
    if (!quiet) std::printf("converted %zu, failed %zu\n", converted, failed);
    return failed == 0 ? EXIT_SUCCESS : EXIT_CONVERT_FAILED;
}
