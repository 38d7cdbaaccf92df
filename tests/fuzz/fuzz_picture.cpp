// Any bytes as a PNG for the tools' own reader (a chunk at a time, checksums first,
// then libpng): it fails with a reason of its own, or gives an image of the size its
// header declares, in a format it promises.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdint>

#include "tests/fuzz/fuzz_check.h"
#include "tools/png_reader.h"

namespace {

// Headers that claim more pixels than this are left out: allocating up to 400 MB
// for each would spend the run, and the memory, on that alone.
constexpr std::uint64_t MAX_FUZZ_PIXELS = 1U << 22;

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ss4;
    constexpr std::size_t SIZE_AT = 16;  // the width and height in IHDR, the first chunk
    if (size >= SIZE_AT + 8 &&
        std::uint64_t{BigEndian32(data + SIZE_AT)} * BigEndian32(data + SIZE_AT + 4) > MAX_FUZZ_PIXELS) {
        return 0;
    }
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer device(&bytes);
    FUZZ_CHECK(device.open(QIODevice::ReadOnly));
    QImage image;
    const PngRead read = ReadPng(device, image);
    const FailureCode code = read.failure.code;
    if (code == FailureCode::None) {
        FUZZ_CHECK(!image.isNull() && image.width() == read.width && image.height() == read.height);
        const QImage::Format format = image.format();
        FUZZ_CHECK(format == QImage::Format_ARGB32 || format == QImage::Format_RGB32 ||
                   format == QImage::Format_RGBA64 || format == QImage::Format_RGBX64);
    } else {
        FUZZ_CHECK(image.isNull());
        FUZZ_CHECK(code == FailureCode::DamagedPicture || code == FailureCode::PictureTooLarge ||
                   code == FailureCode::MemoryError);
        FUZZ_CHECK(code != FailureCode::DamagedPicture || !read.failure.detail.empty());
    }
    return 0;
}
