#include "tools/failure_line.h"

#include <cstring>

namespace ss4 {

std::string FailureText(const Failure& failure)
{
    std::string text;
    switch (failure.code) {
    case FailureCode::None: return {};
    // A line names the cause alone, where the viewer's box says "Memory error".
    case FailureCode::MemoryError: return "out of memory";
    case FailureCode::WrongSize: text = "wrong size"; break;
    case FailureCode::UnableToRead: text = "unable to read"; break;
    case FailureCode::UnableToWrite:
    case FailureCode::OutputExists: text = "unable to write"; break;
    case FailureCode::EmptyFile: text = "empty file"; break;
    case FailureCode::NotAPicture: text = "not a picture (no reader for its format)"; break;
    case FailureCode::PictureTooLarge: text = "picture too large"; break;
    case FailureCode::DamagedPicture: text = "damaged picture"; break;
    // "a PNG picture, not a mode 4 screen": the detail is the format, not a reason.
    case FailureCode::ForeignFormat: return "a " + failure.detail + " picture, not a mode 4 screen";
    }
    if (failure.systemError != 0) {
        text += " (";
        text += std::strerror(failure.systemError);
        text += ")";
    } else if (!failure.detail.empty()) {
        text += " (" + failure.detail + ")";
    }
    return text;
}

std::string DescribeFailure(const Failure& failure, std::string_view path)
{
    if (failure.code == FailureCode::OutputExists) return std::string(path) + " exists (use --force to replace)";
    return std::string(path) + ": " + FailureText(failure);
}

}  // namespace ss4
