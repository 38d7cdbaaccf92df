// What the benchmark files share: the working folder and whole processes timed.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ss4bench {

// A fresh folder for the run's files, removed at the end; set in main.
extern std::filesystem::path workDir;

// The number of processors this process may run on.
int CountProcessors();

// Runs a program (found on PATH when argv[0] has no slash) to its end with no shell
// and no terminal output; its exit code, or -1 when it could not be started or did not
// exit normally.
int RunQuietly(const std::vector<std::string>& argv);
// The same with the environment env, and standard output into the file out.
int RunQuietly(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const char* out = "/dev/null");

// Times whole runs of argv; each run writes output afresh, so it is removed untimed.
void TimeProcess(benchmark::State& state, const std::vector<std::string>& argv, const std::filesystem::path& output,
                 const std::string& failure);

}  // namespace ss4bench
