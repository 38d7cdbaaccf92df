// libpng reports errors by longjmp, so EncodeRows keeps no object with a destructor
// between its setjmp and its return; everything that owns resources lives outside it.
#include "export/png_writer.h"

#include <cerrno>
#include <csetjmp>
#include <new>

#include <png.h>
#include <zlib.h>

namespace ss4 {
namespace {

void OnPngError(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }
void OnPngWarning(png_structp /*png*/, png_const_charp /*message*/) {}

bool EncodeRows(const Picture& picture, int level, void* io, png_rw_ptr write, png_flush_ptr flush)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, io, write, flush);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, level);
    png_set_compression_window_bits(png, 15);
    png_set_compression_mem_level(png, 8);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) png_write_row(png, picture.Row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void FlushNothing(png_structp /*png*/) {}

void WriteToVector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        grown = false;  // no exception may cross libpng's C frames
    }
    if (!grown) png_error(png, "out of memory");
}

}  // namespace

Failure WritePicturePng(const Picture& picture, const std::filesystem::path& path, Overwrite overwrite)
{
    // Encoded whole before the file is touched: a failure of libpng leaves nothing behind.
    std::vector<std::uint8_t> png;
    if (path.empty() || picture.Empty()) return FailedWith(FailureCode::UnableToWrite, EINVAL);
    // Encoding a picture we made fails only for want of memory.
    if (!EncodePicturePng(picture, png)) return FailedWith(FailureCode::MemoryError);
    return WriteFileContents(png, path, overwrite);
}

bool EncodePicturePng(const Picture& picture, std::vector<std::uint8_t>& out, int compressionLevel)
{
    out.clear();
    if (picture.Empty()) return false;
    return EncodeRows(picture, compressionLevel, &out, WriteToVector, FlushNothing);
}

}  // namespace ss4
