#include "screen/failure.h"

#include <cstring>

namespace ss4 {

FailureBox BoxFor(FailureCode code)
{
    switch (code) {
    case FailureCode::None: return {"", ""};
    case FailureCode::WrongSize: return {"File error!", "wrong size"};
    case FailureCode::MemoryError: return {"Memory error", "It happens"};
    case FailureCode::UnableToWrite:
    case FailureCode::OutputExists: return {"File error!", "unable to write"};
    case FailureCode::UnableToRead:
    case FailureCode::EmptyFile:
    case FailureCode::NotAPicture:
    case FailureCode::PictureTooLarge:
    case FailureCode::DamagedPicture:
    case FailureCode::ForeignFormat: break;
    }
    return {"File error!", "unable to read"};
}

std::string FailureText(const Failure& failure)
{
    std::string text;
    switch (failure.code) {
    case FailureCode::None: return {};
    // The viewer's box keeps its own words; a line names the cause alone.
    case FailureCode::MemoryError: return "out of memory";
    case FailureCode::EmptyFile: text = "empty file"; break;
    case FailureCode::NotAPicture: text = "not a picture (no reader for its format)"; break;
    case FailureCode::PictureTooLarge: text = "picture too large"; break;
    case FailureCode::DamagedPicture: text = "damaged picture"; break;
    // "a PNG picture, not a mode 4 screen": the detail is the format, not a reason.
    case FailureCode::ForeignFormat: return "a " + failure.detail + " picture, not a mode 4 screen";
    default: text = BoxFor(failure.code).text; break;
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
