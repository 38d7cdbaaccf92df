// One vocabulary for what went wrong, in every layer: the kind of failure and its
// detail. The shells word it: the viewer's boxes (viewer/failure_box.h) and the
// command line's lines (tools/failure_line.h).
#pragma once

#include <string>
#include <utility>

namespace ss4 {

enum class FailureCode {
    None,
    WrongSize,        // shorter than a screen file, or not a file at all
    MemoryError,
    UnableToRead,
    UnableToWrite,
    OutputExists,     // an output the user did not allow us to replace
    EmptyFile,
    NotAPicture,      // no reader takes its format
    PictureTooLarge,  // detail gives the size and the limit
    DamagedPicture,   // detail gives the reader's own words
    ForeignFormat,    // a picture of another format named as a screen; detail names it
};

// A failure of the output being written, not of the input being read: the path to name.
constexpr bool FailedWriting(FailureCode code)
{
    return code == FailureCode::UnableToWrite || code == FailureCode::OutputExists;
}

struct Failure {
    FailureCode code = FailureCode::None;
    int systemError = 0;  // errno where the system gave a reason, else 0
    std::string detail;   // words of ours or a library's where errno has none

    bool Ok() const { return code == FailureCode::None; }
};

inline Failure Succeeded() { return {}; }
inline Failure FailedWith(FailureCode code, int systemError = 0, std::string detail = {})
{
    return {code, systemError, std::move(detail)};
}

}  // namespace ss4
