// Converting many files at once: which output each becomes, and a pool of threads
// that converts them while the caller reports results in input order. The tools
// differ only in the name rule and the conversion of one entry.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "export/file_writer.h"

namespace ss4 {

struct BatchEntry {
    std::string input;
    std::string output;
    // Why the entry is not converted at all (its output is another entry's, or an
    // input of the batch); empty when it is.
    std::string refusal;
};

// The output's path for an input's path, beside it (PngNameFor, say).
using OutputNameRule = std::function<std::string(std::string_view input)>;

// Where each input goes: beside itself under the name the rule gives, or into
// outputDir under the name the rule gives its file name.
// Two entries never share an output: the first in input order keeps it, later ones
// are refused. An output that is an input of the batch is refused too, so that no
// input is ever replaced, with --force or without; outputKind ("screen") names what
// would have replaced it.
std::vector<BatchEntry> PlanBatch(const std::vector<std::string>& inputs, const std::string& outputDir,
                                  const OutputNameRule& outputName, std::string_view outputKind = "output");

// One entry whose output was named by the user: a file, or a folder to write into.
std::vector<BatchEntry> PlanSingle(const std::string& input, const std::string& output,
                                   const OutputNameRule& outputName, std::string_view outputKind = "output");

struct BatchOutcome {
    bool ok = false;
    std::string message;  // "PATH: reason" for a failure, a warning or nothing for a success
    std::string report;   // for a success: what to print on standard output, if anything
    // A failure that ran out of memory before its message could be made: the input's
    // "out of memory" is to be said for it.
    bool outOfMemory = false;
};

// Converts one entry that was not refused; called on any of the pool's threads.
using EntryConverter = std::function<BatchOutcome(const BatchEntry& entry)>;

struct BatchOptions {
    int jobs = 1;
    // Set (from a signal handler, say) to stop taking new files; those not begun are
    // left out of the results.
    const std::atomic<bool>* cancel = nullptr;
};

// The number of processors this process may run on.
int AvailableProcessors();

// Converts every entry on up to jobs threads (a refused entry fails with its refusal
// without reaching convert). onResult runs on the calling thread
// for each finished entry in input order; onWait runs there about every tick while
// results are awaited, with the number finished so far. Returns how many entries
// were reported (fewer than all only when cancelled).
std::size_t RunBatch(const std::vector<BatchEntry>& entries, const BatchOptions& options,
                     const EntryConverter& convert,
                     const std::function<void(std::size_t index, const BatchOutcome&)>& onResult,
                     const std::function<void(std::size_t finished)>& onWait = {});

}  // namespace ss4
