// Running a built program as a user would, capturing what it prints.
#pragma once

#include <string>
#include <vector>

namespace ss4::test {

struct ProcessResult {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] with the given arguments (no shell), standard input from /dev/null.
// extraEnv entries ("NAME=value") are added to the environment.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

}  // namespace ss4::test
