#include "plugins/qt/ss4_handler.h"

#include <QBuffer>
#include <QImage>
#include <QIODevice>
#include <QSize>
#include <QVariant>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "screen/decode.h"
#include "screen/failure.h"
#include "screen/foreign_format.h"
#include "screen/format.h"
#include "screen/screen_file.h"

#include <QColorSpace>
#include <QColorTransform>

#include "encode/encoder.h"
#include "encode/linear_image.h"
#include "encode/resample.h"

namespace ss4 {

Q_LOGGING_CATEGORY(lcImageFormat, "ss4.imageformat", QtWarningMsg)

namespace {

// How long a pipe or socket may stay silent before the file counts as ended.
constexpr int SEQUENTIAL_WAIT_MS = 30000;

qint64 BytesLeft(QIODevice* device) { return device->size() - device->pos(); }

// Reads up to count bytes, waiting on devices that deliver data as it comes.
qint64 ReadUpTo(QIODevice* device, char* out, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const qint64 n = device->read(out + done, count - done);
        if (n < 0) return done > 0 ? done : -1;
        if (n == 0 && !device->waitForReadyRead(SEQUENTIAL_WAIT_MS)) break;
        done += n;
    }
    return done;
}

// Logs "File error!: wrong size", or for a read that failed the device's reason too
// ("File error!: unable to read: Input/output error").
bool Fail(FailureCode error, QIODevice* device)
{
    const FailureBox message = BoxFor(error);
    // A device that has no reason says "Unknown error", as one never used does.
    QString reason = device->errorString();
    if (error != FailureCode::UnableToRead || reason == QBuffer().errorString()) reason.clear();
    qCWarning(lcImageFormat, "%.*s: %.*s%s%s", static_cast<int>(message.title.size()), message.title.data(),
              static_cast<int>(message.text.size()), message.text.data(), reason.isEmpty() ? "" : ": ",
              qPrintable(reason));
    return false;
}

// Logging allocates too: with no memory at all the failure goes unsaid.
void SayOutOfMemory()
{
    try {
        qCWarning(lcImageFormat, "Memory error");
    } catch (const std::bad_alloc&) {
    }
}

bool RefuseForeign(std::string_view format)
{
    const std::string text = FailureText(FailedWith(FailureCode::ForeignFormat, 0, std::string(format)));
    qCWarning(lcImageFormat, "%s", text.c_str());
    return false;
}

}  // namespace

std::optional<std::string_view> Ss4Handler::ForeignFormatOn(QIODevice* device)
{
    if (device == nullptr || !device->isReadable()) return std::nullopt;
    const QByteArray head = device->peek(static_cast<qint64>(FOREIGN_SIGNATURE_BYTES));
    return ForeignFormatOf(std::span(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                     static_cast<std::size_t>(head.size())));
}

bool Ss4Handler::CanRead(QIODevice* device)
{
    // A short file is still claimed, so that reading it fails with its reason rather
    // than as a format nobody knows; a picture of another format is left to its own
    // reader, which Qt then finds by the content.
    try {
        return device != nullptr && device->isReadable() && !ForeignFormatOn(device);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool Ss4Handler::canRead() const
{
    if (!CanRead(device())) return false;
    try {
        setFormat("ss4");
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool Ss4Handler::read(QImage* image)
{
    // Qt is built without exceptions: none may reach it from here.
    try {
        return ReadInto(image);
    } catch (const std::bad_alloc&) {
        SayOutOfMemory();
        return false;
    }
}

bool Ss4Handler::ReadInto(QImage* image)
{
    QIODevice* in = device();
    if (in == nullptr || image == nullptr) return false;
    if (const auto format = ForeignFormatOn(in)) return RefuseForeign(*format);

    // A file of any length costs only the bytes of its picture. Where the length is
    // known it is checked first; a stream must deliver the 25 bytes behind the table
    // too before it counts as a screen file.
    qint64 wanted = MIN_SCREEN_FILE_SIZE;
    if (!in->isSequential()) {
        if (BytesLeft(in) < MIN_SCREEN_FILE_SIZE) return Fail(FailureCode::WrongSize, in);
        wanted = static_cast<qint64>(RENDER_INPUT_SIZE);
    }
    std::vector<std::uint8_t> bytes;
    QImage decoded;
    try {
        bytes.resize(static_cast<std::size_t>(wanted));
        const qint64 got = ReadUpTo(in, reinterpret_cast<char*>(bytes.data()), wanted);
        if (got < 0) return Fail(FailureCode::UnableToRead, in);
        // A stream may have shown too few bytes to peek at.
        if (const auto format = ForeignFormatOf(std::span(bytes).first(static_cast<std::size_t>(got)))) {
            return RefuseForeign(*format);
        }
        if (got < wanted) return Fail(in->isSequential() ? FailureCode::WrongSize : FailureCode::UnableToRead, in);

        decoded = QImage(SCREEN_WIDTH, SCREEN_HEIGHT, QImage::Format_RGB888);
        if (decoded.isNull()) return Fail(FailureCode::MemoryError, in);
        DecodeScreen(bytes, 1, MACHINE_PALETTE, decoded.bits(), static_cast<std::size_t>(decoded.bytesPerLine()));
    } catch (const std::bad_alloc&) {
        return Fail(FailureCode::MemoryError, in);
    }
    *image = decoded;
    return true;
}

bool Ss4Handler::write(const QImage& image)
{
    QIODevice* out = device();
    if (out == nullptr || image.isNull()) return false;
    try {
        // Each row is turned into sRGB and RGBA on its own: Qt converts a whole large
        // image on threads of its pool, and waits for ever for one that cannot be
        // started (under a memory limit); no copy of the whole picture is made either.
        const QColorSpace srgb(QColorSpace::SRgb);
        const bool convert = image.colorSpace().isValid() && image.colorSpace() != srgb;
        const QColorTransform transform = convert ? image.colorSpace().transformationToColorSpace(srgb)
                                                  : QColorTransform();
        // Deep pictures keep their depth through the colour transform.
        const QImage::Format working = convert && image.depth() > 32 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
        // The encoder's defaults: the whole picture, square pixels, transparency and
        // bars in machine colour 0, the best measured dithering.
        // The picture is fitted row by row, never held whole in linear light.
        const GeometryOptions geometry;
        LinearRows source;
        source.width = image.width();
        source.height = image.height();
        source.read = [&](int y, float* linear) {
            QImage row(image.constScanLine(y), image.width(), 1, image.bytesPerLine(), image.format());
            if (!image.colorTable().isEmpty()) row.setColorTable(image.colorTable());
            QImage rgba = row.convertToFormat(working);
            if (convert) rgba.applyColorTransform(transform);
            if (rgba.format() != QImage::Format_RGBA8888) rgba = rgba.convertToFormat(QImage::Format_RGBA8888);
            // Each step fails only for want of memory, and leaves no image.
            if (rgba.isNull()) throw std::bad_alloc();
            LinearRowFromRgba(rgba.constScanLine(0), rgba.width(), geometry.background, linear);
        };
        const EncodedScreen screen = EncodeScreen(FitToScreen(source, geometry), EncodeOptions{});
        const auto size = static_cast<qint64>(screen.bytes.size());
        if (out->write(reinterpret_cast<const char*>(screen.bytes.data()), size) == size) return true;
        qCWarning(lcImageFormat, "unable to write: %s", qPrintable(out->errorString()));
    } catch (const std::bad_alloc&) {
        SayOutOfMemory();
    }
    return false;
}

QVariant Ss4Handler::option(ImageOption option) const
{
    // Every screen has the same size and form, so neither needs the file.
    if (option == Size) return QSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    if (option == ImageFormat) return QImage::Format_RGB888;
    return {};
}

bool Ss4Handler::supportsOption(ImageOption option) const
{
    return option == Size || option == ImageFormat;
}

}  // namespace ss4
