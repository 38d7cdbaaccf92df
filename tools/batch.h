// Converting many screen files at once: which PNG each becomes, and a pool of
// threads that converts them while the caller reports results in input order.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "export/png_writer.h"

namespace ss4 {

struct BatchEntry {
    std::string input;
    std::string output;
    // Why the entry is not converted at all (its output is another entry's, or an
    // input of the batch); empty when it is.
    std::string refusal;
};

// Where each input goes: beside itself under its PNG name, or into outputDir.
// Two entries never share an output: the first in input order keeps it, later ones
// are refused. An output that is an input of the batch is refused too, so that no
// input is ever replaced, with --force or without.
std::vector<BatchEntry> PlanBatch(const std::vector<std::string>& inputs, const std::string& outputDir);

// One entry whose output was named by the user.
std::vector<BatchEntry> PlanSingle(const std::string& input, const std::string& output);

struct BatchOutcome {
    bool ok = false;
    std::string message;  // for a failure: "PATH: reason", ready to print
};

struct BatchOptions {
    int zoom = 1;
    Overwrite overwrite = Overwrite::Refuse;
    int jobs = 1;
    // Set (from a signal handler, say) to stop taking new files; those not begun are
    // left out of the results.
    const std::atomic<bool>* cancel = nullptr;
};

// The number of processors this process may run on.
int AvailableProcessors();

// Converts every entry on up to jobs threads. onResult runs on the calling thread
// for each finished entry in input order; onWait runs there about every tick while
// results are awaited, with the number finished so far. Returns how many entries
// were reported (fewer than all only when cancelled).
std::size_t RunBatch(const std::vector<BatchEntry>& entries, const BatchOptions& options,
                     const std::function<void(std::size_t index, const BatchOutcome&)>& onResult,
                     const std::function<void(std::size_t finished)>& onWait = {});

}  // namespace ss4
