#include "tools/batch_command.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <initializer_list>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ss4 {
namespace {

constexpr int MAX_JOBS = 1024;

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
    Progress(std::string_view program, bool enabled, std::size_t total)
        : program_(program), enabled_(enabled), total_(total)
    {
    }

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
        char line[160];
        std::snprintf(line, sizeof line, "\r\033[K%.*s: %zu/%zu, %.0f files/s", static_cast<int>(program_.size()),
                      program_.data(), done_, total_, rate);
        std::fputs(line, stderr);
        drawn_ = true;
    }

    void Clear()
    {
        if (drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }

    // A message on a line of its own, never mixed into the progress line: its pieces
    // shown (WriteShown), then the line's end. Saying a failure never allocates.
    void Print(std::FILE* stream, std::initializer_list<std::string_view> pieces)
    {
        const bool redraw = drawn_;
        Clear();
        for (const std::string_view piece : pieces) WriteShown(stream, piece);
        std::fputc('\n', stream);
        FlushOutput(stream);
        if (redraw) Show(done_, true);
    }

private:
    std::string_view program_;
    bool enabled_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDrawn_;
};

bool ParseJobs(const char* text, int& jobs)
{
    const std::optional<long> value = ParseWholeNumber(text, 1, LONG_MAX);
    if (!value) return false;
    jobs = *value > MAX_JOBS ? MAX_JOBS : static_cast<int>(*value);
    return true;
}

// The entries for files and -o output (empty when not given); on a usage error,
// error holds the message and the result is empty.
std::vector<BatchEntry> PlanCommand(const std::vector<std::string>& files, const std::string& output,
                                    const OutputNameRule& outputName, std::string_view outputKind,
                                    std::string& error)
{
    error.clear();
    if (files.size() == 1 && !output.empty()) return PlanSingle(files.front(), output, outputName, outputKind);
    struct stat st {};
    if (!output.empty() && (::stat(output.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        error = "-o " + output + ": with several files -o must name an existing folder";
        return {};
    }
    return PlanBatch(files, output, outputName, outputKind);
}

// "a pipe" or "a device" when path names one: its output would be named after it (in
// /dev, for /dev/stdin), so it needs -o. Empty for anything else.
std::string StreamKind(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (S_ISFIFO(st.st_mode)) return "a pipe";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return {};
}

// "/dev" or "/proc" when path is named in one of them, or a link on the way to its file
// points into one (/dev/stdin to /proc/self/fd/0): the output would be named after
// it, in /dev or beside a link to a descriptor, whatever the file behind it is. Memory
// files in /dev/shm are files like any other. Empty for anything else.
std::string SystemPlace(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const auto placeOf = [](const fs::path& p) -> std::string {
        const std::string text = p.lexically_normal().string();
        const auto under = [&](const std::string& folder) {
            return text == folder || text.compare(0, folder.size() + 1, folder + "/") == 0;
        };
        if (under("/dev") && !under("/dev/shm")) return "/dev";
        if (under("/proc")) return "/proc";
        return {};
    };
    fs::path at = fs::absolute(path, error);
    if (error) return {};
    // Each link on the way, as a user would follow it, then the file it all resolves to.
    for (int hops = 0; hops < 40; ++hops) {
        if (std::string place = placeOf(at); !place.empty()) return place;
        if (!fs::is_symlink(at, error)) break;
        const fs::path next = fs::read_symlink(at, error);
        if (error) break;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    const fs::path resolved = fs::canonical(path, error);
    return error ? std::string() : placeOf(resolved);
}

// Under a limit of the address space, each thread's malloc arena reserves 64 MB of
// it, so which files fit would hang on which thread took them: one arena makes the
// limit decide by the files alone. Without a limit the arenas stay (one arena costs
// a batch of photos some 3% of its speed).
void ShareOneArenaUnderALimit()
{
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            ::mallopt(M_ARENA_MAX, 1);
            return;
        }
    }
}

}  // namespace

bool TakeBatchOption(int c, const char* value, BatchCommandOptions& options, std::string& error)
{
    error.clear();
    switch (c) {
    case 'o': options.output = value; return true;
    case 'f': options.overwrite = Overwrite::Replace; return true;
    case 'j':
        if (!ParseJobs(value, options.jobs)) error = "jobs must be a whole number of at least 1";
        return true;
    case 'q': options.quiet = true; return true;
    default: return false;
    }
}

int RunBatchCommand(const Program& program, const std::vector<BatchEntry>& entries, int jobs, bool quiet,
                    const EntryConverter& convert)
{
    const std::string_view prefix = program.name;
    Progress progress(program.name, !quiet && entries.size() > 1 && ::isatty(STDERR_FILENO) == 1, entries.size());
    CatchInterrupts();
    ShareOneArenaUnderALimit();
    BatchOptions options;
    options.jobs = jobs;
    options.cancel = &interrupted;
    std::size_t converted = 0;
    std::size_t failed = 0;
    const std::size_t reported = RunBatch(
        entries, options, convert,
        [&](std::size_t index, const BatchOutcome& outcome) {
            if (outcome.ok) {
                ++converted;
                if (!outcome.report.empty()) {
                    std::string_view report = outcome.report;
                    if (report.ends_with('\n')) report.remove_suffix(1);
                    progress.Print(stdout, {report});
                }
                if (!outcome.message.empty() && !quiet) progress.Print(stderr, {prefix, ": ", outcome.message});
            } else if (outcome.outOfMemory) {
                ++failed;
                progress.Print(stderr, {prefix, ": ", entries[index].input, ": out of memory"});
            } else {
                ++failed;
                progress.Print(stderr, {prefix, ": ", outcome.message});
            }
            progress.Show(converted + failed);
        },
        [&](std::size_t finished) { progress.Show(finished); });
    progress.Clear();

    if (reported < entries.size()) {
        std::fprintf(stderr, "%.*s: interrupted after %zu of %zu files\n", static_cast<int>(prefix.size()), prefix.data(),
                     reported, entries.size());
        std::fflush(stdout);
        std::signal(interruptSignal.load(), SIG_DFL);
        std::raise(interruptSignal.load());
        return 128 + interruptSignal.load();
    }
    if (!quiet) std::printf("converted %zu, failed %zu\n", converted, failed);
    return failed == 0 ? EXIT_SUCCESS : EXIT_CONVERT_FAILED;
}

int RunBatchCommandLine(const Program& program, const std::vector<std::string>& files,
                        const BatchCommandOptions& options, const OutputNameRule& outputName,
                        const EntryConverter& convert)
{
    if (files.empty()) return program.UsageError("no input file");
    if (options.output.empty()) {
        for (const std::string& file : files) {
            const std::string kind = StreamKind(file);
            if (!kind.empty()) return program.UsageError(file + ": reading " + kind + " needs -o");
            const std::string place = SystemPlace(file);
            if (!place.empty()) return program.UsageError(file + ": reading from " + place + " needs -o");
        }
    }
    std::string error;
    const std::vector<BatchEntry> entries = PlanCommand(files, options.output, outputName, program.outputKind, error);
    if (!error.empty()) return program.UsageError(error);
    return RunBatchCommand(program, entries, options.jobs, options.quiet, convert);
}

}  // namespace ss4
