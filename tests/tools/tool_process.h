// Running a tool in ways RunProcess does not: counting the bytes it reads, and with
// its standard error on a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ss4::test {

struct CountedRun {
    int exitCode = -1;
    std::uint64_t bytesRead = 0;  // everything read() and friends returned, from /proc
};

// Runs argv (no shell, output discarded) and reports how many bytes it read.
CountedRun RunCountingReads(const std::vector<std::string>& argv);

struct TerminalRun {
    int exitCode = -1;
    std::string err;  // what reached the terminal, as the terminal got it ("\n" as "\r\n")
};

// Runs argv with standard error on a pseudo-terminal, standard output discarded.
TerminalRun RunWithTerminalStderr(const std::vector<std::string>& argv);

// Starts argv with its output discarded and returns at once: the process id, or -1.
int StartQuietly(const std::vector<std::string>& argv);

// Waits for a started process and returns its wait status.
int WaitForStatus(int pid);

}  // namespace ss4::test
