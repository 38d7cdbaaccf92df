#include "tests/support/png_inspect.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <png.h>
#include <zlib.h>

namespace ss4::test {
namespace {

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

struct ReadSource {
    const std::vector<std::uint8_t>* bytes;
    std::size_t offset;
};

void ReadFromVector(png_structp png, png_bytep out, png_size_t length)
{
    auto* src = static_cast<ReadSource*>(png_get_io_ptr(png));
    if (src->offset + length > src->bytes->size()) png_error(png, "truncated");
    std::copy_n(src->bytes->data() + src->offset, length, out);
    src->offset += length;
}

void Silent(png_structp, png_const_charp) {}
void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

bool DecodeInto(const std::vector<std::uint8_t>& bytes, Picture& picture, std::vector<png_bytep>& rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Silent);
    png_infop info = png_create_info_struct(png);
    ReadSource src{&bytes, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, ReadFromVector);
    png_read_info(png, info);
    if (png_get_bit_depth(png, info) != 8 || png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    picture.width = static_cast<int>(png_get_image_width(png, info));
    picture.height = static_cast<int>(png_get_image_height(png, info));
    picture.pixels.assign(picture.Stride() * picture.height, 0);
    rows.resize(picture.height);
    for (int y = 0; y < picture.height; ++y) rows[y] = picture.Row(y);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

PngFile ParsePng(const std::vector<std::uint8_t>& bytes)
{
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PngFile file;
    if (bytes.size() < 8 || !std::equal(signature, signature + 8, bytes.begin())) return file;
    file.signatureOk = true;
    std::vector<std::uint8_t> stream;
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const std::uint32_t length = BigEndian32(&bytes[at]);
        if (at + 12 + length > bytes.size()) break;
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        chunk.data.assign(bytes.begin() + at + 8, bytes.begin() + at + 8 + length);
        const uLong crc = crc32(0, &bytes[at + 4], 4 + length);
        chunk.crcOk = crc == BigEndian32(&bytes[at + 8 + length]);
        if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
        if (chunk.type == "IHDR" && length == 13) {
            file.width = BigEndian32(&chunk.data[0]);
            file.height = BigEndian32(&chunk.data[4]);
            file.bitDepth = chunk.data[8];
            file.colourType = chunk.data[9];
            file.interlace = chunk.data[12];
        }
        file.chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    std::vector<std::uint8_t> out(std::size_t{4} << 20);
    uLongf outLength = out.size();
    file.inflateOk = !stream.empty() && uncompress(out.data(), &outLength, stream.data(), stream.size()) == Z_OK;
    if (file.inflateOk) file.inflated.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outLength));
    return file;
}

Picture DecodePng(const std::vector<std::uint8_t>& bytes)
{
    Picture picture;
    std::vector<png_bytep> rows;
    if (!DecodeInto(bytes, picture, rows)) return {};
    return picture;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ss4test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::List() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ss4::test
