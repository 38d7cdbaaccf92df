#include "tools/picture_reader.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QColorTransform>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

#include "screen/file_descriptor.h"
#include "screen/foreign_format.h"
#include "tools/png_reader.h"

namespace ss4 {
namespace {

// Qt refuses any image buffer above this while decoding, in case a format gives no
// size before it decodes. 50 megapixels at 16 bits a channel fit within it.
constexpr int ALLOCATION_LIMIT_MB = 512;

PictureRead Failed(FailureCode code, int systemError = 0, std::string detail = {})
{
    PictureRead read;
    read.failure = FailedWith(code, systemError, std::move(detail));
    return read;
}

// A GIF is read whole first, to see that it is (Qt's reader shows a GIF cut short with
// its missing part black); GIF files are small, and this is far beyond any.
constexpr qint64 MAX_WHOLE_FILE_BYTES = qint64{1} << 30;
constexpr qint64 READ_PIECE = qint64{1} << 20;

// libjpeg tells of damage ("Premature end of JPEG file", "Corrupt JPEG data: ...") only
// through Qt's log, and Qt still returns the picture, its missing part grey.
constexpr const char* JPEG_LOG_CATEGORY = "qt.gui.imageio.jpeg";

// What the decoders said on this thread while a picture was read: kept in place, since
// the handlers run inside the decoders, where nothing may throw.
struct DecoderWords {
    char text[200] = {};
    bool damage = false;  // an error, or a JPEG warning; else at most a TIFF warning

    // Only an error replaces a warning; the first error stays.
    bool Wants(bool isDamage) const { return !damage && (text[0] == '\0' || isDamage); }
    void Take(const char* words, bool isDamage)
    {
        if (!Wants(isDamage)) return;
        std::snprintf(text, sizeof text, "%s", words);
        damage = isDamage;
    }
    // libjpeg's and libtiff's words for an allocation that failed.
    bool OutOfMemory() const
    {
        for (const char* words : {"Insufficient memory", "Out of memory", "Failed to allocate memory", "No space for"}) {
            if (std::strstr(text, words) != nullptr) return true;
        }
        return false;
    }
};

thread_local DecoderWords* decoderWords = nullptr;

class ListeningToDecoders {
public:
    ListeningToDecoders() { decoderWords = &words_; }
    ~ListeningToDecoders() { decoderWords = nullptr; }
    ListeningToDecoders(const ListeningToDecoders&) = delete;
    ListeningToDecoders& operator=(const ListeningToDecoders&) = delete;
    const DecoderWords& Words() const { return words_; }

private:
    DecoderWords words_;
};

// Set when an image plugin could not be loaded for want of memory (Qt says nothing of
// it): a format nobody reads may then be one whose reader is missing.
std::atomic<bool> pluginMissedForMemory{false};

// Whether a plugin of Qt's image formats was left out for want of memory: one whose
// formats Qt does not list, which loads now that some memory is free, or fails for the
// loader's want of room to map it, or in a process under a limit of its memory.
bool AnImagePluginMissedForMemory(const QList<QByteArray>& listed)
{
    struct rlimit limit {};
    const bool limited = ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    for (const QString& folder : QCoreApplication::libraryPaths()) {
        const QDir formats(folder + QStringLiteral("/imageformats"));
        for (const QString& name : formats.entryList({QStringLiteral("*.so")}, QDir::Files)) {
            QPluginLoader loader(formats.filePath(name));
            const QJsonArray keys =
                loader.metaData().value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
            bool missed = false;
            for (const auto& key : keys) missed = missed || !listed.contains(key.toString().toLatin1());
            if (!missed) continue;
            if (limited || loader.load()) return true;
            const QString error = loader.errorString();
            if (error.contains(QLatin1String("failed to map")) || error.contains(QLatin1String("Cannot allocate memory"))) {
                return true;
            }
        }
    }
    return false;
}

void DropMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (decoderWords != nullptr && decoderWords->Wants(true) && context.category != nullptr &&
        std::strcmp(context.category, JPEG_LOG_CATEGORY) == 0) {
        // Copied without allocating: libjpeg's messages are ASCII.
        char words[sizeof decoderWords->text];
        const auto length = std::min<qsizetype>(message.size(), sizeof words - 1);
        for (qsizetype i = 0; i < length; ++i) words[i] = message.at(i).toLatin1();
        words[length] = '\0';
        decoderWords->Take(words, true);
    }
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

// libtiff's handlers are the whole process's; its words go to the picture being read
// on this thread, without the name Qt opens every TIFF under ("foo").
void TakeTiffWords(const char* format, va_list arguments, bool isDamage)
{
    if (decoderWords == nullptr) return;
    char words[sizeof decoderWords->text];
    std::vsnprintf(words, sizeof words, format, arguments);
    constexpr std::string_view QT_NAME = "foo: ";
    const bool named = std::string_view(words).starts_with(QT_NAME);
    decoderWords->Take(named ? words + QT_NAME.size() : words, isDamage);
}

void OnTiffError(thandle_t, const char*, const char* format, va_list arguments)
{
    TakeTiffWords(format, arguments, true);
}

void OnTiffWarning(thandle_t, const char*, const char* format, va_list arguments)
{
    TakeTiffWords(format, arguments, false);
}

// The rest of the file, from a pipe too, in pieces (one read of the limit would
// reserve all of it), stopping once past the limit. False when reading failed.
bool ReadWhole(QFile& file, QByteArray& bytes, qint64 limit)
{
    for (QByteArray piece; !(piece = file.read(READ_PIECE)).isEmpty();) {
        bytes += piece;
        if (bytes.size() > limit) return true;
    }
    return file.error() == QFileDevice::NoError;
}

// Whether a GIF's blocks run to its trailer: a file cut anywhere before it ends early.
// Blocks of a kind GIF does not have are left for the decoder to judge.
bool GifEndsEarly(const QByteArray& gif)
{
    const auto* p = reinterpret_cast<const unsigned char*>(gif.constData());
    const auto size = static_cast<std::size_t>(gif.size());
    constexpr std::size_t SCREEN_DESCRIPTOR_END = 13;
    const auto tableSize = [](unsigned char flags) {
        return (flags & 0x80U) != 0 ? std::size_t{3} << ((flags & 7U) + 1) : std::size_t{0};
    };
    if (size < SCREEN_DESCRIPTOR_END) return true;
    std::size_t at = SCREEN_DESCRIPTOR_END + tableSize(p[10]);
    // Sub-blocks, each led by its length, until one of length zero.
    const auto skipSubBlocks = [&]() {
        while (at < size && p[at] != 0) at += std::size_t{p[at]} + 1;
        if (at >= size) return false;
        ++at;
        return true;
    };
    for (;;) {
        if (at >= size) return true;
        const unsigned char introducer = p[at];
        if (introducer == 0x3B) return false;  // the trailer
        if (introducer == 0x21) {  // an extension: its label, then sub-blocks
            at += 2;
        } else if (introducer == 0x2C) {  // an image: its descriptor, its table, the code size
            if (size - at < 10) return true;
            at += 10 + tableSize(p[at + 9]) + 1;
        } else {
            return false;
        }
        if (!skipSubBlocks()) return true;
    }
}

std::uint32_t Little32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
unsigned Little16(const unsigned char* p) { return unsigned{p[0]} | (unsigned{p[1]} << 8); }

// Whether a BMP file is shorter than its headers say its pixels need (Qt's reader
// leaves the rows it found no bytes for as they were). Only uncompressed pixels have a
// length the header gives; a run-length file is held to the size of its data.
bool BmpEndsEarly(const QByteArray& head, qint64 fileSize)
{
    constexpr int FILE_HEADER = 14;
    const auto* p = reinterpret_cast<const unsigned char*>(head.constData());
    if (head.size() < FILE_HEADER + 4) return true;
    const std::uint32_t pixelsAt = Little32(p + 10);
    const std::uint32_t infoSize = Little32(p + FILE_HEADER);
    long long width = 0, height = 0;
    unsigned bits = 0;
    std::uint32_t compression = 0, dataSize = 0;
    if (infoSize == 12 && head.size() >= FILE_HEADER + 12) {  // OS/2's
        width = Little16(p + 18);
        height = Little16(p + 20);
        bits = Little16(p + 24);
    } else if (infoSize >= 40 && head.size() >= FILE_HEADER + 40) {
        width = static_cast<std::int32_t>(Little32(p + 18));
        height = static_cast<std::int32_t>(Little32(p + 22));
        bits = Little16(p + 28);
        compression = Little32(p + 30);
        dataSize = Little32(p + 34);
    } else {
        return false;  // a header the decoder judges
    }
    const long long rows = height < 0 ? -height : height;
    constexpr std::uint32_t RGB = 0, RLE8 = 1, RLE4 = 2, BITFIELDS = 3, ALPHA_BITFIELDS = 6;
    long long needed = pixelsAt;
    if (compression == RGB || compression == BITFIELDS || compression == ALPHA_BITFIELDS) {
        needed += (width * bits + 31) / 32 * 4 * rows;
    } else if (compression == RLE8 || compression == RLE4) {
        needed += dataSize;
    }
    return fileSize < needed;
}

// Whether an XBM file holds fewer bytes of pixels than its width and height need (Qt's
// reader leaves the rest as they were): its "0x.." values counted after the brace.
bool XbmEndsEarly(const QByteArray& text)
{
    const auto number = [&](const char* suffix) -> long long {
        const qsizetype at = text.indexOf(suffix);
        if (at < 0) return -1;
        return std::strtoll(text.constData() + at + std::strlen(suffix), nullptr, 10);
    };
    const long long width = number("_width ");
    const long long height = number("_height ");
    const qsizetype brace = text.indexOf('{');
    if (width <= 0 || height <= 0 || brace < 0) return false;  // for the decoder to judge
    long long values = 0;
    for (qsizetype at = text.indexOf("0x", brace); at >= 0; at = text.indexOf("0x", at + 2)) ++values;
    return values < (width + 7) / 8 * height;
}

// The end of a TGA 2.0 file, behind the offsets of its extension and developer areas.
constexpr char TGA_SIGNATURE[] = "TRUEVISION-XFILE.";

// Whether an uncompressed TGA is shorter than its header says (run-length ones are
// left to the decoder).
bool TgaEndsEarly(const QByteArray& tga)
{
    constexpr int HEADER = 18;
    const auto* p = reinterpret_cast<const unsigned char*>(tga.constData());
    if (tga.size() < HEADER) return true;
    const unsigned type = p[2];
    if (type != 1 && type != 2 && type != 3) return false;
    const long long mapBytes = static_cast<long long>(Little16(p + 5)) * ((p[7] + 7) / 8);
    const long long pixelBytes = static_cast<long long>(Little16(p + 12)) * Little16(p + 14) * ((p[16] + 7) / 8);
    return tga.size() < HEADER + p[0] + mapBytes + pixelBytes;
}

// A progressive JPEG is drawn again by each of its scans, a dozen at most in practice:
// a file of thousands of tiny scans costs its decoder thousands of times its picture.
constexpr int MAX_JPEG_SCANS = 500;

// The scans (start-of-scan markers) of a JPEG, counted over its markers without
// decoding: each marker's segment is skipped by its length, and a scan's data runs to
// the next marker that is not a restart or a stuffed 0xFF. Stops counting past limit.
int CountJpegScans(const QByteArray& jpeg, int limit)
{
    const auto* p = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const auto size = static_cast<std::size_t>(jpeg.size());
    int scans = 0;
    for (std::size_t at = 2; at + 1 < size && scans <= limit;) {
        if (p[at] != 0xFF) {
            ++at;  // inside a scan's data
            continue;
        }
        const unsigned char marker = p[at + 1];
        if (marker == 0xFF) {  // fill before a marker
            ++at;
            continue;
        }
        at += 2;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || at + 2 > size) break;
        if (marker == 0xDA) ++scans;
        at += (std::size_t{p[at]} << 8) | p[at + 1];
    }
    return scans;
}

std::string TooLargeDetail(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height) + " pixels; at most " +
           std::to_string(MAX_PICTURE_PIXELS / 1'000'000) + " megapixels";
}

// Through Qt's readers: the image allocated here at the size and format its header
// gives, so that an allocation that fails is told from damage, which Qt's reader does not.
// A format named (by the file's name) is tried first, then the content decides.
PictureRead DecodeWithQt(QIODevice* device, QImage& image, const QByteArray& named = {})
{
    const ListeningToDecoders said;
    QImageReader reader(device, named);
    reader.setDecideFormatFromContent(named.isEmpty());
    reader.setAutoTransform(true);
    reader.setAllocationLimit(ALLOCATION_LIMIT_MB);
    if (!named.isEmpty() && !reader.canRead() && !device->isSequential() && device->seek(0)) {
        reader.setFormat({});
        reader.setDecideFormatFromContent(true);
    }
    if (!reader.canRead()) {
        return Failed(pluginMissedForMemory.load() ? FailureCode::MemoryError : FailureCode::NotAPicture);
    }
    // The header's size, checked before a single pixel is decoded.
    const QSize size = reader.size();
    if (size.isValid() && static_cast<long long>(size.width()) * size.height() > MAX_PICTURE_PIXELS) {
        PictureRead read = Failed(FailureCode::PictureTooLarge, 0, TooLargeDetail(size.width(), size.height()));
        read.width = size.width();
        read.height = size.height();
        return read;
    }
    const QImage::Format format = reader.imageFormat();
    if (size.isValid() && !size.isEmpty() && format != QImage::Format_Invalid) {
        image = QImage(size, format);
        if (image.isNull()) return Failed(FailureCode::MemoryError);
        // What a reader leaves unfilled is black, never what memory held before.
        image.fill(0);
    }
    const bool ok = reader.read(&image);
    if (said.Words().OutOfMemory()) return Failed(FailureCode::MemoryError);
    if (!ok) {
        image = QImage();
        if (reader.error() == QImageReader::UnsupportedFormatError) return Failed(FailureCode::NotAPicture);
        if (reader.error() == QImageReader::DeviceError) return Failed(FailureCode::UnableToRead, EIO);
        const char* words = said.Words().text;
        // A reader that gives no format ahead (GIF, WebP) allocates its own image, and
        // its decoder as much again, and says nothing when it cannot: where those
        // cannot be had now, that was why.
        if (words[0] == '\0' && size.isValid() && !size.isEmpty() &&
            (QImage(size, QImage::Format_ARGB32).isNull() ||
             QImage(size.width(), size.height() * 2, QImage::Format_ARGB32).isNull())) {
            return Failed(FailureCode::MemoryError);
        }
        return Failed(FailureCode::DamagedPicture, 0, words[0] != '\0' ? words : reader.errorString().toStdString());
    }
    if (said.Words().damage) {
        image = QImage();
        return Failed(FailureCode::DamagedPicture, 0, said.Words().text);
    }
    // Read, but turned upright into an image that could not be had.
    if (image.isNull()) return Failed(FailureCode::MemoryError);
    PictureRead read;
    read.width = size.isValid() ? size.width() : image.width();
    read.height = size.isValid() ? size.height() : image.height();
    return read;
}

// Reads a picture that is checked whole before Qt decodes it; one past the limit is
// refused as too large, named by what.
std::optional<PictureRead> ReadWholePicture(QFile& file, QByteArray& bytes, const char* what)
{
    if (!ReadWhole(file, bytes, MAX_WHOLE_FILE_BYTES)) return Failed(FailureCode::UnableToRead, EIO);
    if (bytes.size() > MAX_WHOLE_FILE_BYTES) {
        return Failed(FailureCode::PictureTooLarge, 0, std::string(what) + " of over 1 GB");
    }
    return std::nullopt;
}

PictureRead DecodeBytesWithQt(QByteArray& bytes, QImage& image, const QByteArray& named = {})
{
    QBuffer whole(&bytes);
    whole.open(QIODevice::ReadOnly);
    return DecodeWithQt(&whole, image, named);
}

// Decodes path into image, in the format its reader gives (ARGB32 or RGB32 for most
// photos) and with its colour space, the orientation applied. The picture's size as
// stored and any failure go into the result, whose image is left empty.
PictureRead DecodePicture(const std::filesystem::path& path, QImage& image)
{
    // Opened here rather than by Qt, to tell the user the system's reason.
    FileDescriptor fd = OpenWithoutWaiting(path.c_str(), O_RDONLY);
    if (!fd.valid()) return Failed(FailureCode::UnableToRead, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Failed(FailureCode::UnableToRead, errno);
    // A pipe (imgtoss4 /dev/stdin < photo.jpg) is read as it comes; devices are not
    // pictures, and reading one might never end.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        return Failed(FailureCode::UnableToRead, S_ISDIR(st.st_mode) ? EISDIR : 0, "not a file");
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) return Failed(FailureCode::EmptyFile);
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        return Failed(FailureCode::UnableToRead, EIO);
    }
    fd.release();  // the QFile closes it now

    const QByteArray head = file.peek(static_cast<qint64>(FOREIGN_SIGNATURE_BYTES));
    const std::optional<PictureFormat> format =
        PictureFormatOf(std::span(reinterpret_cast<const std::uint8_t*>(head.constData()), static_cast<std::size_t>(head.size())));
    PictureRead read;
    if (format == PictureFormat::Png) {
        const PngRead png = ReadPng(file, image);
        read.failure = png.failure;
        read.width = png.width;
        read.height = png.height;
        if (read.failure.code == FailureCode::PictureTooLarge && read.failure.detail.empty()) {
            read.failure.detail = TooLargeDetail(png.width, png.height);
        }
    } else if (format == PictureFormat::Gif) {
        QByteArray bytes;
        if (auto refused = ReadWholePicture(file, bytes, "a GIF file")) return *refused;
        if (GifEndsEarly(bytes)) return Failed(FailureCode::DamagedPicture, 0, "the file ends early");
        read = DecodeBytesWithQt(bytes, image);
    } else if (format == PictureFormat::Jpeg) {
        // Qt's reader has no hook to stop a decode part way: the scans are counted first.
        QByteArray bytes;
        if (auto refused = ReadWholePicture(file, bytes, "a JPEG file")) return *refused;
        if (CountJpegScans(bytes, MAX_JPEG_SCANS) > MAX_JPEG_SCANS) {
            return Failed(FailureCode::PictureTooLarge, 0, "a JPEG of over " + std::to_string(MAX_JPEG_SCANS) + " scans");
        }
        read = DecodeBytesWithQt(bytes, image);
    } else if (format == PictureFormat::Bmp && BmpEndsEarly(file.peek(64), file.isSequential() ? -1 : file.size())) {
        // (A pipe's length is unknown: a BMP from one is read whole first.)
        if (!file.isSequential()) return Failed(FailureCode::DamagedPicture, 0, "the file ends early");
        QByteArray bytes;
        if (auto refused = ReadWholePicture(file, bytes, "a BMP file")) return *refused;
        if (BmpEndsEarly(bytes, bytes.size())) return Failed(FailureCode::DamagedPicture, 0, "the file ends early");
        read = DecodeBytesWithQt(bytes, image);
    } else if (format == PictureFormat::Xbm) {
        // An XBM is text of a few bytes a pixel row: read whole, to count its values.
        QByteArray bytes;
        if (auto refused = ReadWholePicture(file, bytes, "a text picture")) return *refused;
        if (XbmEndsEarly(bytes)) return Failed(FailureCode::DamagedPicture, 0, "the file ends early");
        read = DecodeBytesWithQt(bytes, image);
    } else if (QByteArray(path.extension().c_str()).toLower() == QByteArray(".tga")) {
        // A TGA has no signature, and an uncompressed one begins as a cursor would: its
        // name says what it is. Qt's reader takes only files with the footer of TGA 2.0,
        // which many writers leave out; it is added here.
        QByteArray bytes;
        if (auto refused = ReadWholePicture(file, bytes, "a TGA file")) return *refused;
        const bool footed = bytes.endsWith(QByteArray(TGA_SIGNATURE, sizeof TGA_SIGNATURE));
        if (!footed && TgaEndsEarly(bytes)) return Failed(FailureCode::DamagedPicture, 0, "the file ends early");
        if (!footed) bytes += QByteArray(8, '\0') + QByteArray(TGA_SIGNATURE, sizeof TGA_SIGNATURE);
        read = DecodeBytesWithQt(bytes, image, "tga");
    } else {
        read = DecodeWithQt(&file, image);
    }
    if (!read.Ok()) {
        image = QImage();
        return read;
    }

    return read;
}

// The rows of a decoded picture in linear light, over background: each row turned
// into 8-bit sRGB on its own. Qt converts a whole large image on threads of its pool,
// and waits for ever for a thread that could not be started (under a memory limit);
// a row is too small for that, and no copy of the whole picture is ever made.
class PictureRows {
public:
    PictureRows(const QImage& image, const LinearColour& background)
        : image_(image), background_(background), rgba_(static_cast<std::size_t>(image.width()) * 4)
    {
        const QColorSpace srgb(QColorSpace::SRgb);
        const bool convert = image.colorSpace().isValid() && image.colorSpace() != srgb;
        if (convert) transform_ = image.colorSpace().transformationToColorSpace(srgb);
        convert_ = convert;
        direct_ = !convert && (image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32);
        // The colour transform works on 32-bit formats; deep pictures keep their depth.
        const bool alpha = image.hasAlphaChannel();
        working_ = image.depth() > 32 && convert ? (alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                                                 : (alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }

    void Read(int y, float* out)
    {
        QImage converted;
        const auto* line = reinterpret_cast<const QRgb*>(image_.constScanLine(y));
        if (!direct_) {
            QImage row(image_.constScanLine(y), image_.width(), 1, image_.bytesPerLine(), image_.format());
            if (image_.format() == QImage::Format_Indexed8 || image_.format() == QImage::Format_Mono ||
                image_.format() == QImage::Format_MonoLSB) {
                row.setColorTable(image_.colorTable());
            }
            converted = row.convertToFormat(working_);
            if (convert_) converted.applyColorTransform(transform_);
            if (converted.format() != QImage::Format_ARGB32 && converted.format() != QImage::Format_RGB32) {
                converted.convertTo(image_.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            }
            // Every step fails only for want of memory, and leaves no image.
            if (converted.isNull()) throw std::bad_alloc();
            line = reinterpret_cast<const QRgb*>(converted.constScanLine(0));
        }
        std::uint8_t* p = rgba_.data();
        for (int x = 0; x < image_.width(); ++x, p += 4) {
            p[0] = static_cast<std::uint8_t>(qRed(line[x]));
            p[1] = static_cast<std::uint8_t>(qGreen(line[x]));
            p[2] = static_cast<std::uint8_t>(qBlue(line[x]));
            p[3] = static_cast<std::uint8_t>(qAlpha(line[x]));  // 255 throughout in RGB32
        }
        LinearRowFromRgba(rgba_.data(), image_.width(), background_, out);
    }

private:
    const QImage& image_;
    LinearColour background_;
    QColorTransform transform_;
    bool convert_ = false;
    bool direct_ = true;
    QImage::Format working_ = QImage::Format_ARGB32;
    std::vector<std::uint8_t> rgba_;
};

}  // namespace

PictureRead ReadPicture(const std::filesystem::path& path, const LinearColour& background)
{
    try {
        QImage image;
        PictureRead read = DecodePicture(path, image);
        if (!read.Ok()) return read;
        read.image = CreateLinearImage(image.width(), image.height());
        PictureRows rows(image, background);
        for (int y = 0; y < image.height(); ++y) rows.Read(y, read.image.Pixel(0, y));
        return read;
    } catch (const std::bad_alloc&) {
        return Failed(FailureCode::MemoryError);
    }
}

PictureRead ReadPictureForScreen(const std::filesystem::path& path, const GeometryOptions& geometry)
{
    try {
        QImage image;
        PictureRead read = DecodePicture(path, image);
        if (!read.Ok()) return read;
        PictureRows rows(image, geometry.background);
        LinearRows source;
        source.width = image.width();
        source.height = image.height();
        source.read = [&rows](int y, float* out) { rows.Read(y, out); };
        read.image = FitToScreen(source, geometry);
        return read;
    } catch (const std::bad_alloc&) {
        return Failed(FailureCode::MemoryError);
    }
}

void PreparePictureReading()
{
    qInstallMessageHandler(DropMessage);
    TIFFSetErrorHandler(nullptr);
    TIFFSetErrorHandlerExt(OnTiffError);
    TIFFSetWarningHandler(nullptr);
    TIFFSetWarningHandlerExt(OnTiffWarning);
    // Qt keeps each image plugin it loads until the process ends, tied to the thread
    // that loaded it: loaded by a worker, they outlive its data and read it freed at
    // exit. Listing the formats loads them all here.
    const QList<QByteArray> listed = QImageReader::supportedImageFormats();
    pluginMissedForMemory.store(AnImagePluginMissedForMemory(listed));
}

}  // namespace ss4
