#include "tools/convert.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "screen/render.h"

namespace ss4 {

ConvertResult ConvertScreenFile(const std::filesystem::path& input, const std::filesystem::path& output,
                                int zoom, Overwrite overwrite)
{
    ConvertResult result;
    // The PNG would replace the very screen it is made from (a screen named .png, or
    // -o naming the input through another path or a link): refuse before reading.
    std::error_code ignored;
    if (std::filesystem::equivalent(input, output, ignored)) {
        result.writeFailed = true;
        result.systemError = EEXIST;
        return result;
    }
    ScreenData screenData;
    std::int64_t screenSize = -1;
    const LoadResult load = ReadScreenFile(input, screenData, screenSize, ReadExtent::PictureOnly);
    if (!load.Ok()) {
        result.loadError = load.error;
        result.systemError = load.systemError;
        return result;
    }
    Picture picture = CreatePicture(zoom);
    Clut clut{};
    RenderScreen(*screenData, screenSize, zoom, MACHINE_PALETTE, clut, picture);
    if (!WritePicturePng(picture, output, overwrite, &result.systemError)) result.writeFailed = true;
    return result;
}

std::string DescribeFailure(const ConvertResult& result)
{
    std::string text = result.writeFailed ? "unable to write" : std::string(MessageFor(result.loadError).text);
    if (result.systemError != 0) {
        text += " (";
        text += std::strerror(result.systemError);
        text += ")";
    }
    return text;
}

}  // namespace ss4
