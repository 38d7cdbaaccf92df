// A failure as the command line says it: one line, the path, the words and the
// system's reason or the detail. The image plugins log a screen of another format in
// these words too.
#pragma once

#include <string>
#include <string_view>

#include "screen/failure.h"

namespace ss4 {

// The failure in words, with the system's reason (or the detail) in brackets:
// "wrong size", "unable to read (Permission denied)", "damaged picture (bad header)".
std::string FailureText(const Failure& failure);

// The line a tool prints for a failure of the file at path:
// "PATH: unable to write (No space left on device)", "PATH exists (use --force to replace)".
std::string DescribeFailure(const Failure& failure, std::string_view path);

}  // namespace ss4
