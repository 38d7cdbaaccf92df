#include "tools/picture_reader.h"

#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ss4 {
namespace {

// Qt refuses any image buffer above this while decoding, in case a format gives no
// size before it decodes. 50 megapixels at 16 bits a channel fit within it.
constexpr int ALLOCATION_LIMIT_MB = 512;

PictureRead Failed(ReadError error, int systemError = 0, std::string detail = {})
{
    PictureRead read;
    read.error = error;
    read.systemError = systemError;
    read.detail = std::move(detail);
    return read;
}

void DropMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

PictureRead ReadPicture(const std::filesystem::path& path, const LinearColour& background)
{
    // Opened here rather than by Qt, to tell the user the system's reason. Without
    // blocking, so that a FIFO nobody writes to fails at once instead of hanging.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Failed(ReadError::UnableToRead, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return Failed(ReadError::UnableToRead, error);
    }
    // A pipe (imgtoss4 /dev/stdin < photo.jpg) is read as it comes; devices are not
    // pictures, and reading one might never end.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return Failed(ReadError::UnableToRead, S_ISDIR(st.st_mode) ? EISDIR : 0, "not a file");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return Failed(ReadError::UnableToRead, error);
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        ::close(fd);
        return Failed(ReadError::Empty);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Failed(ReadError::UnableToRead, EIO);
    }

    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(ALLOCATION_LIMIT_MB);
    if (!reader.canRead()) return Failed(ReadError::NotAPicture);
    // The header's size, checked before a single pixel is decoded.
    const QSize size = reader.size();
    if (size.isValid() && static_cast<long long>(size.width()) * size.height() > MAX_PICTURE_PIXELS) {
        PictureRead read = Failed(ReadError::TooLarge);
        read.width = size.width();
        read.height = size.height();
        return read;
    }

    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        if (reader.error() == QImageReader::UnsupportedFormatError) return Failed(ReadError::NotAPicture);
        if (reader.error() == QImageReader::DeviceError) return Failed(ReadError::UnableToRead, EIO);
        return Failed(ReadError::Damaged, 0, reader.errorString().toStdString());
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
    image.convertTo(QImage::Format_RGBA8888);
    if (image.isNull()) return Failed(ReadError::Damaged, 0, "out of memory");
    read.image = LinearFromRgba(image.constBits(), image.width(), image.height(),
                                static_cast<std::size_t>(image.bytesPerLine()), background);
    return read;
}

std::string DescribeReadFailure(const PictureRead& read)
{
    switch (read.error) {
    case ReadError::None: return {};
    case ReadError::UnableToRead: {
        std::string text = "unable to read";
        if (read.systemError != 0) {
            text += std::string(" (") + std::strerror(read.systemError) + ")";
        } else if (!read.detail.empty()) {
            text += " (" + read.detail + ")";
        }
        return text;
    }
    case ReadError::Empty: return "empty file";
    case ReadError::NotAPicture: return "not a picture (no reader for its format)";
    case ReadError::TooLarge:
        return "picture too large (" + std::to_string(read.width) + "x" + std::to_string(read.height) +
               " pixels; at most " + std::to_string(MAX_PICTURE_PIXELS / 1'000'000) + " megapixels)";
    case ReadError::Damaged:
        return read.detail.empty() ? std::string("damaged picture") : "damaged picture (" + read.detail + ")";
    }
    return "unable to read";
}

void SilenceQtWarnings() { qInstallMessageHandler(DropMessage); }

}  // namespace ss4
