// Any bytes as a file of another picture format for imgtoss4's reader, named as a TGA
// or not by the first byte: the checks made before Qt's readers (a BMP, XBM or TGA
// that ends early, a JPEG's scans, TGA's missing footer) and the readers behind them.
// It fails with a reason of its own, or gives a picture fitted to the screen.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "encode/resample.h"
#include "tests/fuzz/fuzz_check.h"
#include "tools/picture_reader.h"

namespace {

// Pictures whose headers claim more than this are left out, as in fuzz_picture.
constexpr std::uint64_t MAX_FUZZ_PIXELS = 1U << 22;

std::uint32_t Little(const std::uint8_t* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// What a BMP's or TGA's header claims, which Qt allocates before reading any pixel.
bool ClaimsTooMuch(const std::uint8_t* data, std::size_t size)
{
    if (size >= 26 && data[0] == 'B' && data[1] == 'M') {
        const auto width = static_cast<std::int32_t>(Little(data + 18, 4));
        const auto height = static_cast<std::int32_t>(Little(data + 22, 4));
        return std::uint64_t(std::abs(static_cast<std::int64_t>(width))) * std::uint64_t(std::abs(static_cast<std::int64_t>(height))) >
               MAX_FUZZ_PIXELS;
    }
    return size >= 16 && std::uint64_t{Little(data + 12, 2)} * Little(data + 14, 2) > MAX_FUZZ_PIXELS;
}

// Where an input is written to be read: a name of this process's own in the
// temporary folder, removed after each input.
std::filesystem::path InputPath(bool tga)
{
    static const bool prepared = [] {
        ss4::PreparePictureReading();
        return true;
    }();
    (void)prepared;
    return std::filesystem::temp_directory_path() /
           ("ss4fuzz-" + std::to_string(::getpid()) + (tga ? ".tga" : ".pic"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ss4;
    if (size < 1 || ClaimsTooMuch(data + 1, size - 1)) return 0;
    const std::filesystem::path path = InputPath((data[0] & 1) != 0);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
        FUZZ_CHECK(out.good());
    }
    const PictureRead read = ReadPictureForScreen(path, GeometryOptions{});
    std::filesystem::remove(path);
    const FailureCode code = read.failure.code;
    if (code == FailureCode::None) {
        FUZZ_CHECK(read.image.width > 0 && read.image.height > 0);
    } else {
        FUZZ_CHECK(code == FailureCode::DamagedPicture || code == FailureCode::PictureTooLarge ||
                   code == FailureCode::MemoryError || code == FailureCode::NotAPicture ||
                   code == FailureCode::EmptyFile);
    }
    return 0;
}
