#include "tools/convert_input.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include "screen/foreign_format.h"

namespace ss4 {
namespace {

Failure ForeignFormatOfFile(const std::filesystem::path& input)
{
    std::array<std::uint8_t, FOREIGN_SIGNATURE_BYTES> head{};
    std::ifstream in(input, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    return ForeignFormatFailure(std::span(head).first(static_cast<std::size_t>(in.gcount())));
}

}  // namespace

Failure ReadConversionInput(const std::filesystem::path& input, const std::filesystem::path& output,
                            Overwrite overwrite, ScreenData& screenData, std::int64_t& screenSize)
{
    std::error_code ignored;
    if (std::filesystem::equivalent(input, output, ignored)) {
        return FailedWith(overwrite == Overwrite::Refuse ? FailureCode::OutputExists : FailureCode::UnableToWrite,
                          EEXIST);
    }
    Failure read = ReadScreenInput(input, screenData, screenSize);
    if (read.Ok()) {
        Failure foreign = ForeignFormatFailure(*screenData);
        if (!foreign.Ok()) screenSize = -1;
        return foreign;
    }
    // Only a short regular file is opened again: a pipe has gone, a device could block.
    if (read.code == FailureCode::WrongSize && std::filesystem::is_regular_file(input, ignored)) {
        Failure foreign = ForeignFormatOfFile(input);
        if (!foreign.Ok()) return foreign;
    }
    // A missing file or a folder is one the tools could not read, with the system's reason.
    if (read.code == FailureCode::WrongSize && read.systemError != 0) read.code = FailureCode::UnableToRead;
    return read;
}

}  // namespace ss4
