// What the batch converters share around a batch: -o and -j as they read them, the
// progress line, the messages, the summary and the exit status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/batch.h"

namespace ss4 {

inline constexpr int EXIT_CONVERT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// -j N: a whole number of at least 1 (more than the tools can use is capped).
bool ParseJobs(const char* text, int& jobs);

// The entries for files and -o output (empty when not given): with one file, output
// names the file to write or a folder to write it into; with several it must be an
// existing folder. On a usage error, error holds the message and the result is empty.
std::vector<BatchEntry> PlanCommand(const std::vector<std::string>& files, const std::string& output,
                                    const OutputNameRule& outputName, std::string& error);

// Converts the entries, printing "program: message" for each failure (even when
// quiet) and each success's report on standard output, a progress line on a terminal
// and "converted N, failed M" unless quiet. Returns the exit status; an interrupt by
// a signal ends the process by the same signal once the files being written are done.
int RunBatchCommand(std::string_view program, const std::vector<BatchEntry>& entries, int jobs, bool quiet,
                    const EntryConverter& convert);

}  // namespace ss4
