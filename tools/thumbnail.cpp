#include "tools/thumbnail.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "export/png_writer.h"
#include "screen/decode.h"
#include "tools/convert_input.h"

namespace ss4 {
namespace {

constexpr int THUMBNAIL_PNG_LEVEL = 6;

}  // namespace

ThumbnailScale ThumbnailScaleFor(int size)
{
    ThumbnailScale scale;
    if (size >= SCREEN_WIDTH) {
        scale.zoom = std::min(size / SCREEN_WIDTH, 2);
    } else {
        // The smallest whole block that brings the longer side within size.
        scale.block = (SCREEN_WIDTH + std::max(size, 1) - 1) / std::max(size, 1);
    }
    scale.width = std::max(SCREEN_WIDTH * scale.zoom / scale.block, 1);
    scale.height = std::max(SCREEN_HEIGHT * scale.zoom / scale.block, 1);
    return scale;
}

Picture ReduceRows(const std::uint8_t* rows, std::size_t stride, int width, int height, int block)
{
    if (rows == nullptr || width <= 0 || height <= 0 || block < 1) return {};
    const int blockWidth = std::min(block, width);
    const int blockHeight = std::min(block, height);
    Picture out;
    out.width = width / blockWidth;
    out.height = height / blockHeight;
    out.pixels.resize(out.Stride() * out.height);
    const int left = (width - out.width * blockWidth) / 2;
    const int top = (height - out.height * blockHeight) / 2;
    const unsigned count = static_cast<unsigned>(blockWidth) * static_cast<unsigned>(blockHeight);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            unsigned sum[3] = {0, 0, 0};
            for (int dy = 0; dy < blockHeight; ++dy) {
                const std::uint8_t* p = rows + stride * static_cast<std::size_t>(top + y * blockHeight + dy) +
                                        std::size_t{3} * (left + x * blockWidth);
                for (int dx = 0; dx < blockWidth; ++dx, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            std::uint8_t* o = out.Row(y) + std::size_t{3} * x;
            for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
        }
    }
    return out;
}

Picture RenderThumbnail(std::span<const std::uint8_t> screenData, std::int64_t screenSize, int size)
{
    if (size < 1 || screenSize < MIN_SCREEN_FILE_SIZE) return {};
    const ThumbnailScale scale = ThumbnailScaleFor(size);
    if (scale.block == 1) {
        Picture picture = CreatePicture(scale.zoom);
        if (!DecodeScreen(screenData, scale.zoom, MACHINE_PALETTE, picture.pixels.data(), picture.Stride())) return {};
        return picture;
    }
    // A reduced thumbnail is averaged from the screen at its own size.
    constexpr std::size_t stride = std::size_t{SCREEN_WIDTH} * 3;
    std::vector<std::uint8_t> rows(stride * SCREEN_HEIGHT);
    if (!DecodeScreen(screenData, 1, MACHINE_PALETTE, rows.data(), stride)) return {};
    return ReduceRows(rows.data(), stride, SCREEN_WIDTH, SCREEN_HEIGHT, scale.block);
}

Failure ThumbnailScreenFile(const std::filesystem::path& input, const std::filesystem::path& output, int size)
{
    ScreenData screenData;
    std::int64_t screenSize = -1;
    const Failure read = ReadConversionInput(input, output, Overwrite::Replace, screenData, screenSize);
    if (!read.Ok()) return read;
    const Picture thumbnail = RenderThumbnail(*screenData, screenSize, size);
    if (thumbnail.Empty()) return FailedWith(FailureCode::UnableToRead);
    // A thumbnail is made again whenever a file manager lacks it: zlib's default level
    // costs a fraction of level 9 for a few per cent more bytes.
    std::vector<std::uint8_t> png;
    if (!EncodePicturePng(thumbnail, png, THUMBNAIL_PNG_LEVEL)) return FailedWith(FailureCode::MemoryError);
    return WriteFileContents(png, output, Overwrite::Replace);
}

}  // namespace ss4
