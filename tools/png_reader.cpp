#include "tools/png_reader.h"

#include <QByteArray>
#include <QColorSpace>
#include <QPointF>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <png.h>
#include <vector>
#include <zlib.h>

#include "encode/resample.h"

namespace ss4 {
namespace {

constexpr std::size_t SIGNATURE_SIZE = 8;
constexpr std::uint32_t MAX_CHUNK_LENGTH = 0x7FFFFFFFU;
constexpr std::size_t CHUNK_READ_PIECE = std::size_t{1} << 20;
// The largest chunk held to check its checksum: far beyond the image data of a
// picture of MAX_PICTURE_PIXELS, which encoders split into many chunks anyway.
constexpr std::uint32_t MAX_HELD_CHUNK = std::uint32_t{1} << 30;
// The largest colour profile (or other chunk libpng keeps) once inflated: far beyond
// any real profile, of a few kilobytes to a megabyte.
constexpr png_alloc_size_t MAX_ANCILLARY_BYTES = 4'000'000;
constexpr png_uint_32 MAX_KEPT_CHUNKS = 100;

// What libpng reads from: the device, one whole chunk at a time, so that a chunk that
// is cut short or fails its checksum is told before libpng decodes any of it (libpng
// inflates image data before it reaches the checksum at the chunk's end).
struct PngSource {
    QIODevice* device = nullptr;
    std::vector<unsigned char> chunk;
    std::size_t at = 0;
    bool signatureRead = false;
    bool outOfMemory = false;
    bool chunkTooLarge = false;
    bool deviceFailed = false;
    char words[160] = {};
};

PngSource& SourceOf(png_structp png) { return *static_cast<PngSource*>(png_get_error_ptr(png)); }

[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
    PngSource& source = SourceOf(png);
    if (source.words[0] == '\0') std::snprintf(source.words, sizeof source.words, "%s", message);
    std::longjmp(png_jmpbuf(png), 1);
}

// Warnings (an ancillary chunk's bad checksum, a profile libpng knows to be wrong)
// leave the picture whole; they are not the user's concern.
void OnWarning(png_structp, png_const_charp) {}

png_voidp Allocate(png_structp png, png_alloc_size_t size)
{
    void* p = std::malloc(size);
    if (p == nullptr) static_cast<PngSource*>(png_get_mem_ptr(png))->outOfMemory = true;
    return p;
}

void Release(png_structp, png_voidp p) { std::free(p); }

std::uint32_t BigEndian32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool ReadExactly(PngSource& source, unsigned char* out, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const qint64 got = source.device->read(reinterpret_cast<char*>(out) + done, static_cast<qint64>(n - done));
        if (got < 0) source.deviceFailed = true;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool Resize(std::vector<unsigned char>& bytes, std::size_t size)
{
    try {
        bytes.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Loads the next unit libpng will ask for: the signature, then each chunk whole.
void LoadChunk(png_structp png, PngSource& source)
{
    source.at = 0;
    if (!source.signatureRead) {
        source.signatureRead = true;
        if (!Resize(source.chunk, SIGNATURE_SIZE)) {
            source.outOfMemory = true;
            png_error(png, "out of memory");
        }
        if (!ReadExactly(source, source.chunk.data(), SIGNATURE_SIZE)) png_error(png, "the file ends early");
        return;
    }
    unsigned char head[8];
    if (!ReadExactly(source, head, sizeof head)) png_error(png, "the file ends early");
    const std::uint32_t length = BigEndian32(head);
    char type[5] = {};
    std::memcpy(type, head + 4, 4);
    char message[40];
    if (length > MAX_CHUNK_LENGTH) {
        std::snprintf(message, sizeof message, "%.4s: bad length", type);
        png_error(png, message);
    }
    if (length > MAX_HELD_CHUNK) {
        source.chunkTooLarge = true;
        png_error(png, "a chunk of over 1 GB");
    }
    // Grown as the bytes arrive, so that a length a short file only claims costs
    // nothing.
    const std::size_t whole = sizeof head + std::size_t{length} + 4;
    std::size_t have = sizeof head;
    if (!Resize(source.chunk, have)) {
        source.outOfMemory = true;
        png_error(png, "out of memory");
    }
    std::memcpy(source.chunk.data(), head, sizeof head);
    while (have < whole) {
        const std::size_t piece = std::min(whole - have, CHUNK_READ_PIECE);
        if (!Resize(source.chunk, have + piece)) {
            source.outOfMemory = true;
            png_error(png, "out of memory");
        }
        if (!ReadExactly(source, source.chunk.data() + have, piece)) png_error(png, "the file ends early");
        have += piece;
    }
    // Bit 5 of the first letter marks an ancillary chunk: libpng only warns of those.
    const bool critical = (head[4] & 0x20U) == 0;
    const uLong crc = crc32(crc32(0, nullptr, 0), source.chunk.data() + 4, length + 4);
    if (critical && crc != BigEndian32(source.chunk.data() + sizeof head + length)) {
        std::snprintf(message, sizeof message, "%.4s: CRC error", type);
        png_error(png, message);
    }
}

void ReadBytes(png_structp png, png_bytep out, std::size_t n)
{
    PngSource& source = *static_cast<PngSource*>(png_get_io_ptr(png));
    while (n > 0) {
        if (source.at == source.chunk.size()) LoadChunk(png, source);
        const std::size_t piece = std::min(n, source.chunk.size() - source.at);
        std::memcpy(out, source.chunk.data() + source.at, piece);
        source.at += piece;
        out += piece;
        n -= piece;
    }
}

struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool tooLarge = false;
    bool alpha = false;
    bool deep = false;
    int passes = 1;
    bool srgb = false;
    png_bytep icc = nullptr;  // owned by the info struct
    png_uint_32 iccLength = 0;
    double gamma = 0;
    bool chromaticities = false;
    double whiteX = 0, whiteY = 0, redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0;
};

// libpng leaves by longjmp on error: the two functions that call it hold no object
// with a destructor.
bool ReadHeader(png_structp png, png_infop info, PngHeader& header)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    int depth = 0;
    int colourType = 0;
    png_get_IHDR(png, info, &header.width, &header.height, &depth, &colourType, nullptr, nullptr, nullptr);
    if (static_cast<long long>(header.width) * header.height > MAX_PICTURE_PIXELS) {
        header.tooLarge = true;
        return true;
    }
    header.deep = depth == 16;
    header.alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    const bool little = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    if (header.deep) {
        // RGBA64 holds each channel as a native 16-bit number, red first.
        if (little) png_set_swap(png);
        if (!header.alpha) png_set_filler(png, 0xFFFF, PNG_FILLER_AFTER);
    } else {
        // ARGB32 is one native 32-bit number a pixel: B, G, R, A in memory on a
        // little-endian machine, A, R, G, B on a big-endian one.
        if (little) {
            png_set_bgr(png);
        } else if (header.alpha) {
            png_set_swap_alpha(png);
        }
        if (!header.alpha) png_set_filler(png, 0xFF, little ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
    }
    header.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    header.srgb = png_get_valid(png, info, PNG_INFO_sRGB) != 0;
    if (png_get_valid(png, info, PNG_INFO_iCCP) != 0) {
        png_charp name = nullptr;
        int compression = 0;
        png_get_iCCP(png, info, &name, &compression, &header.icc, &header.iccLength);
    }
    if (png_get_valid(png, info, PNG_INFO_gAMA) != 0) png_get_gAMA(png, info, &header.gamma);
    if (png_get_valid(png, info, PNG_INFO_cHRM) != 0) {
        header.chromaticities = true;
        png_get_cHRM(png, info, &header.whiteX, &header.whiteY, &header.redX, &header.redY, &header.greenX,
                     &header.greenY, &header.blueX, &header.blueY);
    }
    return true;
}

bool ReadRows(png_structp png, unsigned char* bits, std::size_t bytesPerLine, png_uint_32 height, int passes)
{
    if (setjmp(png_jmpbuf(png))) return false;
    // Each pass of an interlaced picture fills in more of the same rows.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, bits + y * bytesPerLine, nullptr);
    }
    // The chunks behind the pixels, up to IEND, must be whole too.
    png_read_end(png, nullptr);
    return true;
}

// The colour space as Qt's PNG reader takes it from the chunks: sRGB, else the
// embedded profile, else the gamma (with the primaries when given).
QColorSpace ColourSpaceOf(const PngHeader& header)
{
    if (header.srgb) return QColorSpace::SRgb;
    QColorSpace space;
    if (header.icc != nullptr && header.iccLength > 0) {
        space = QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char*>(header.icc), static_cast<qsizetype>(header.iccLength)));
    }
    if (space.isValid() || header.gamma <= 0) return space;
    const auto gamma = static_cast<float>(1.0 / header.gamma);
    if (header.chromaticities) {
        space = QColorSpace(QPointF(header.whiteX, header.whiteY), QPointF(header.redX, header.redY),
                            QPointF(header.greenX, header.greenY), QPointF(header.blueX, header.blueY),
                            QColorSpace::TransferFunction::Gamma, gamma);
    }
    if (!space.isValid()) space = QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Gamma, gamma);
    return space;
}

// Owns libpng's two structures.
class PngDecoder {
public:
    explicit PngDecoder(PngSource& source)
    {
        png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &source, OnError, OnWarning, &source, Allocate, Release);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (info_ != nullptr) {
            png_set_read_fn(png_, &source, ReadBytes);
            // Text is never read, so never inflated: a thousand text chunks that each
            // inflate to megabytes cost only their checksums. A colour profile, the one
            // compressed chunk read, and every other kept chunk are bounded well below
            // libpng's defaults (8 MB each, 1000 kept).
            static constexpr png_byte TEXT_CHUNKS[] = "tEXt\0zTXt\0iTXt";
            png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, TEXT_CHUNKS, 3);
            png_set_chunk_malloc_max(png_, MAX_ANCILLARY_BYTES);
            png_set_chunk_cache_max(png_, MAX_KEPT_CHUNKS);
        }
    }
    ~PngDecoder() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    bool Valid() const { return info_ != nullptr; }
    png_structp Png() const { return png_; }
    png_infop Info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

PngRead Failed(const PngSource& source, const PngHeader& header)
{
    PngRead read;
    read.width = static_cast<int>(header.width);
    read.height = static_cast<int>(header.height);
    if (source.outOfMemory) {
        read.failure = FailedWith(FailureCode::MemoryError);
    } else if (source.chunkTooLarge) {
        read.failure = FailedWith(FailureCode::PictureTooLarge, 0, "a PNG chunk of over 1 GB");
    } else if (source.deviceFailed) {
        read.failure = FailedWith(FailureCode::UnableToRead, EIO);
    } else {
        read.failure = FailedWith(FailureCode::DamagedPicture, 0, source.words);
    }
    return read;
}

}  // namespace

PngRead ReadPng(QIODevice& device, QImage& image)
{
    PngSource source;
    source.device = &device;
    PngHeader header;
    const PngDecoder decoder(source);
    if (!decoder.Valid()) {
        source.outOfMemory = true;
        return Failed(source, header);
    }
    if (!ReadHeader(decoder.Png(), decoder.Info(), header)) return Failed(source, header);
    PngRead read;
    read.width = static_cast<int>(header.width);
    read.height = static_cast<int>(header.height);
    if (header.tooLarge) {
        read.failure = FailedWith(FailureCode::PictureTooLarge);
        return read;
    }
    const QImage::Format format = header.deep ? (header.alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                                              : (header.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image = QImage(read.width, read.height, format);
    if (image.isNull()) {
        read.failure = FailedWith(FailureCode::MemoryError);
        return read;
    }
    if (!ReadRows(decoder.Png(), image.bits(), static_cast<std::size_t>(image.bytesPerLine()), header.height,
                  header.passes)) {
        image = QImage();
        return Failed(source, header);
    }
    image.setColorSpace(ColourSpaceOf(header));
    return read;
}

}  // namespace ss4
