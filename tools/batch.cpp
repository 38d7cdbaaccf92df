#include "tools/batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>

namespace ss4 {
namespace {

namespace fs = std::filesystem;

using FileId = std::pair<dev_t, ino_t>;

// The name two spellings of one output share: symbolic links and "." resolved as far
// as the path exists.
std::string OutputKey(const std::string& output)
{
    std::error_code error;
    fs::path key = fs::weakly_canonical(output, error);
    if (error) key = fs::absolute(output, error).lexically_normal();
    return key.string();
}

std::vector<BatchEntry> Plan(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                             std::string_view outputKind)
{
    std::set<FileId> inputIds;
    std::vector<FileId> ids(inputs.size());
    std::vector<bool> regular(inputs.size(), false);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        struct stat st {};
        if (::stat(inputs[i].c_str(), &st) != 0) continue;
        ids[i] = {st.st_dev, st.st_ino};
        inputIds.insert(ids[i]);
        regular[i] = S_ISREG(st.st_mode);
    }

    std::vector<BatchEntry> entries;
    std::map<std::string, std::size_t> claimed;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        BatchEntry entry{inputs[i], outputs[i], {}};
        struct stat st {};
        const bool outputExists = ::stat(entry.output.c_str(), &st) == 0;
        if (outputExists && FileId{st.st_dev, st.st_ino} == ids[i]) {
            // Its name already ends as its output's would, or -o named the file itself.
            const std::string named = entry.output == entry.input ? std::string() : " " + entry.output;
            entry.refusal = "not converted: its " + std::string(outputKind) + named +
                            " would replace the file itself (-o names another)";
        } else if (outputExists && inputIds.count({st.st_dev, st.st_ino}) != 0) {
            entry.refusal = "not converted: " + entry.output + " is an input file";
        } else if (regular[i]) {
            // Inputs that cannot be read claim nothing: they fail with their own reason.
            const auto [first, isNew] = claimed.emplace(OutputKey(entry.output), i);
            if (!isNew) {
                entry.refusal = "not converted: " + entry.output + " is the output of " + inputs[first->second];
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Nothing here allocates outside the try: a worker's bad_alloc would end the process.
// An entry that runs out of memory says so through a flag, and its line is made by the
// thread that reports it.
BatchOutcome ConvertOrRefuse(const BatchEntry& entry, const EntryConverter& convert) noexcept
{
    try {
        if (!entry.refusal.empty()) return {false, entry.input + ": " + entry.refusal, {}};
        return convert(entry);
    } catch (const std::bad_alloc&) {
        BatchOutcome failed;
        failed.outOfMemory = true;
        return failed;
    }
}

using ResultHandler = std::function<void(std::size_t index, const BatchOutcome&)>;
using WaitHandler = std::function<void(std::size_t finished)>;

// The threads that convert the entries, each taking the next one not yet begun, and
// the outcomes they leave for the calling thread to report in input order.
class Pool {
public:
    Pool(const std::vector<BatchEntry>& entries, const EntryConverter& convert, const std::atomic<bool>* cancel)
        : entries_(entries), convert_(convert), cancel_(cancel), outcomes_(entries.size()), done_(entries.size(), false)
    {
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool()
    {
        for (std::thread& thread : threads_) thread.join();
    }

    // Starts up to jobs threads; with none to be had, converts every entry here first.
    void Start(int jobs)
    {
        const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), entries_.size());
        threads_.reserve(wanted);
        for (std::size_t t = 0; t < wanted; ++t) {
            try {
                {
                    const std::lock_guard lock(mutex_);
                    ++running_;
                }
                threads_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                const std::lock_guard lock(mutex_);
                --running_;
                break;  // go on with the threads there are
            }
        }
        if (threads_.empty() && !entries_.empty()) {
            ++running_;
            Work();
        }
    }

    // Hands each outcome to onResult as soon as those before it are handed on, calling
    // onWait about every tick meanwhile. Returns how many were handed on.
    std::size_t Report(const ResultHandler& onResult, const WaitHandler& onWait)
    {
        constexpr auto TICK = std::chrono::milliseconds(100);
        std::size_t reported = 0;
        auto lastWait = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (reported < entries_.size()) {
            if (done_[reported]) {
                const BatchOutcome outcome = std::move(outcomes_[reported]);
                lock.unlock();
                onResult(reported, outcome);
                lock.lock();
                ++reported;
                continue;
            }
            if (running_ == 0) break;  // cancelled: the rest was never begun
            changed_.wait_for(lock, TICK);
            const auto now = std::chrono::steady_clock::now();
            if (onWait && now - lastWait >= TICK) {
                lastWait = now;
                const std::size_t soFar = finished_;
                lock.unlock();
                onWait(soFar);
                lock.lock();
            }
        }
        return reported;
    }

private:
    void Work()
    {
        for (;;) {
            if (cancel_ != nullptr && cancel_->load()) break;
            const std::size_t i = next_.fetch_add(1);
            if (i >= entries_.size()) break;
            BatchOutcome outcome = ConvertOrRefuse(entries_[i], convert_);
            {
                const std::lock_guard lock(mutex_);
                outcomes_[i] = std::move(outcome);
                done_[i] = true;
                ++finished_;
            }
            changed_.notify_one();
        }
        {
            const std::lock_guard lock(mutex_);
            --running_;
        }
        changed_.notify_one();
    }

    const std::vector<BatchEntry>& entries_;
    const EntryConverter& convert_;
    const std::atomic<bool>* cancel_;
    std::vector<BatchOutcome> outcomes_;
    std::vector<bool> done_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t finished_ = 0;
    std::size_t running_ = 0;
    std::atomic<std::size_t> next_{0};
    std::vector<std::thread> threads_;
};

}  // namespace

std::vector<BatchEntry> PlanBatch(const std::vector<std::string>& inputs, const std::string& outputDir,
                                  const OutputNameRule& outputName, std::string_view outputKind)
{
    std::vector<std::string> outputs;
    outputs.reserve(inputs.size());
    for (const std::string& input : inputs) {
        outputs.push_back(outputDir.empty() ? outputName(input)
                                            : (fs::path(outputDir) / outputName(fs::path(input).filename().string())).string());
    }
    return Plan(inputs, outputs, outputKind);
}

std::vector<BatchEntry> PlanSingle(const std::string& input, const std::string& output,
                                   const OutputNameRule& outputName, std::string_view outputKind)
{
    std::error_code error;
    const std::string target = fs::is_directory(output, error)
                                   ? (fs::path(output) / outputName(fs::path(input).filename().string())).string()
                                   : output;
    return Plan({input}, {target}, outputKind);
}

int AvailableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

std::size_t RunBatch(const std::vector<BatchEntry>& entries, const BatchOptions& options,
                     const EntryConverter& convert,
                     const std::function<void(std::size_t index, const BatchOutcome&)>& onResult,
                     const std::function<void(std::size_t finished)>& onWait)
{
    Pool pool(entries, convert, options.cancel);
    pool.Start(options.jobs);
    return pool.Report(onResult, onWait);
}

}  // namespace ss4
