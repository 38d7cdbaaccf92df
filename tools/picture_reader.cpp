#include "tools/picture_reader.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtGlobal>

#include <cerrno>
#include <cstdint>
#include <vector>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "screen/file_descriptor.h"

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

// The largest PNG file read whole to look at its chunks first: far beyond what a picture
// of MAX_PICTURE_PIXELS takes.
constexpr qint64 MAX_PNG_FILE_BYTES = qint64{1} << 30;
constexpr qint64 PNG_READ_PIECE = qint64{1} << 20;

// libjpeg tells of damage ("Premature end of JPEG file", "Corrupt JPEG data: ...") only
// through Qt's log, and Qt still returns the picture, its missing part grey.
constexpr const char* JPEG_LOG_CATEGORY = "qt.gui.imageio.jpeg";

// The first thing the JPEG decoder said on this thread while a picture was read, when
// one is being read.
thread_local std::string* decoderWords = nullptr;

class DecoderWords {
public:
    DecoderWords() { decoderWords = &words_; }
    ~DecoderWords() { decoderWords = nullptr; }
    DecoderWords(const DecoderWords&) = delete;
    DecoderWords& operator=(const DecoderWords&) = delete;
    const std::string& Words() const { return words_; }

private:
    std::string words_;
};

void DropMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (decoderWords != nullptr && decoderWords->empty() && context.category != nullptr &&
        std::strcmp(context.category, JPEG_LOG_CATEGORY) == 0) {
        *decoderWords = message.toStdString();
    }
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

std::uint32_t BigEndian32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// What libpng would stop at with a line of its own on standard error (Qt gives it no
// error handler): the file ending before its last chunk, or a critical chunk whose CRC
// does not match. Empty when every chunk is whole.
std::string PngDamage(const QByteArray& png)
{
    constexpr std::size_t SIGNATURE_SIZE = 8;
    const auto* p = reinterpret_cast<const unsigned char*>(png.constData());
    const auto size = static_cast<std::size_t>(png.size());
    for (std::size_t at = SIGNATURE_SIZE;;) {
        if (size - at < 8) return "the file ends early";
        const std::uint32_t length = BigEndian32(p + at);
        const std::string type(png.constData() + at + 4, 4);
        if (length > 0x7FFFFFFFU) return type + ": bad length";
        if (size - at - 8 < std::size_t{length} + 4) return "the file ends early";
        // Bit 5 of the first letter marks an ancillary chunk: libpng only warns of those.
        const bool critical = (p[at + 4] & 0x20U) == 0;
        const uLong crc = crc32(crc32(0, nullptr, 0), p + at + 4, length + 4);
        if (critical && crc != BigEndian32(p + at + 8 + length)) return type + ": CRC error";
        if (type == "IEND") return {};
        at += std::size_t{length} + 12;
    }
}

// Decodes path into image as 8-bit sRGB with straight alpha (ARGB32, or RGB32 when
// opaque: what Qt's JPEG and PNG readers give, so no copy is made of a photo): the
// orientation applied, any colour profile converted. The picture's size as stored and
// any failure go into the result, whose image is left empty.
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

    // A PNG is read whole first, so that damage is told here, not by libpng itself.
    QBuffer whole;
    QIODevice* device = &file;
    if (file.peek(8) == QByteArray("\x89PNG\r\n\x1a\n", 8)) {
        // In pieces: one read of the limit would reserve all of it for every picture.
        QByteArray bytes;
        for (QByteArray piece; !(piece = file.read(PNG_READ_PIECE)).isEmpty();) {
            bytes += piece;
            if (bytes.size() > MAX_PNG_FILE_BYTES) return Failed(FailureCode::PictureTooLarge, 0, "a PNG file of over 1 GB");
        }
        if (file.error() != QFileDevice::NoError) return Failed(FailureCode::UnableToRead, EIO);
        const std::string damage = PngDamage(bytes);
        if (!damage.empty()) return Failed(FailureCode::DamagedPicture, 0, damage);
        whole.setData(bytes);
        whole.open(QIODevice::ReadOnly);
        device = &whole;
    }

    const DecoderWords said;
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(ALLOCATION_LIMIT_MB);
    if (!reader.canRead()) return Failed(FailureCode::NotAPicture);
    // The header's size, checked before a single pixel is decoded.
    const QSize size = reader.size();
    if (size.isValid() && static_cast<long long>(size.width()) * size.height() > MAX_PICTURE_PIXELS) {
        PictureRead read = Failed(FailureCode::PictureTooLarge, 0,
                                  std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                                      " pixels; at most " + std::to_string(MAX_PICTURE_PIXELS / 1'000'000) +
                                      " megapixels");
        read.width = size.width();
        read.height = size.height();
        return read;
    }

    if (!reader.read(&image) || image.isNull()) {
        if (reader.error() == QImageReader::UnsupportedFormatError) return Failed(FailureCode::NotAPicture);
        if (reader.error() == QImageReader::DeviceError) return Failed(FailureCode::UnableToRead, EIO);
        return Failed(FailureCode::DamagedPicture, 0,
                      said.Words().empty() ? reader.errorString().toStdString() : said.Words());
    }
    if (!said.Words().empty()) {
        image = QImage();
        return Failed(FailureCode::DamagedPicture, 0, said.Words());
    }
    PictureRead read;
    read.width = size.isValid() ? size.width() : image.width();
    read.height = size.isValid() ? size.height() : image.height();

    const QColorSpace srgb(QColorSpace::SRgb);
    if (image.colorSpace().isValid() && image.colorSpace() != srgb) {
        // The colour transform works on 32-bit formats; deep pictures keep their depth.
        if (image.depth() > 32) {
            image.convertTo(image.hasAlphaChannel() ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
        } else {
            image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        }
        image.convertToColorSpace(srgb);
    }
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32) {
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    if (image.isNull()) return Failed(FailureCode::DamagedPicture, 0, "out of memory");
    return read;
}

// The rows of a decoded picture in linear light, over background.
class PictureRows {
public:
    PictureRows(const QImage& image, const LinearColour& background)
        : image_(image), background_(background), rgba_(static_cast<std::size_t>(image.width()) * 4)
    {
    }

    void Read(int y, float* out)
    {
        const auto* line = reinterpret_cast<const QRgb*>(image_.constScanLine(y));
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
    std::vector<std::uint8_t> rgba_;
};

}  // namespace

PictureRead ReadPicture(const std::filesystem::path& path, const LinearColour& background)
{
    QImage image;
    PictureRead read = DecodePicture(path, image);
    if (!read.Ok()) return read;
    read.image = CreateLinearImage(image.width(), image.height());
    PictureRows rows(image, background);
    for (int y = 0; y < image.height(); ++y) rows.Read(y, read.image.Pixel(0, y));
    return read;
}

PictureRead ReadPictureForScreen(const std::filesystem::path& path, const GeometryOptions& geometry)
{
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
}

void SilenceQtWarnings() { qInstallMessageHandler(DropMessage); }

}  // namespace ss4
