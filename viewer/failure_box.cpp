#include "viewer/failure_box.h"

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

}  // namespace ss4
