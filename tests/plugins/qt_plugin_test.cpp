// The Qt image plugin as Qt programs use it: found on the plugin path, chosen by a
// file's suffix or a format asked for, reading files, buffers and streams. Built once
// for each Qt the plugin is built for.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QImageWriter>
#include <QPluginLoader>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>

#include "plugins/qt/ss4_handler.h"
#include "screen/foreign_format.h"
#include "screen/screen_writer.h"
#include "tests/plugins/plugin_cases.h"
#include "tests/plugins/stream_device.h"
#include "tests/support/foreign_pictures.h"
#include "tests/support/png_inspect.h"
#include "tests/support/process.h"
#include "tests/support/reference.h"
#include "tests/support/rendered.h"

namespace ss4 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::StreamDevice;

QByteArray ToQt(const Bytes& bytes) { return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())); }

Bytes PackedRgb(const QImage& image)
{
    Bytes rgb;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const std::uint8_t*>(image.constScanLine(y));
        rgb.insert(rgb.end(), line, line + static_cast<std::ptrdiff_t>(image.width()) * 3);
    }
    return rgb;
}

void ExpectDecoderPicture(const QImage& image, const Bytes& screen)
{
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    EXPECT_EQ(image.width(), 256);
    EXPECT_EQ(image.height(), 192);
    EXPECT_TRUE(PackedRgb(image) == test::Rendered(screen, 1).pixels) << "pixels differ from the decoder's";
}

// A file that fails part-way: random access, with a read error after failAt bytes.
class FailingDevice : public QIODevice {
public:
    FailingDevice(QByteArray data, qint64 failAt) : data_(std::move(data)), failAt_(failAt) { open(ReadOnly); }
    qint64 size() const override { return data_.size(); }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        if (pos() >= failAt_) {
            setErrorString("Input/output error");
            return -1;
        }
        const qint64 n = std::min(max, failAt_ - pos());
        std::memcpy(out, data_.constData() + pos(), static_cast<std::size_t>(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 failAt_;
};

// Warnings the plugin logs while a test runs.
QStringList* capturedWarnings = nullptr;
void CaptureWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (capturedWarnings != nullptr && type == QtWarningMsg) capturedWarnings->append(text);
}

class WarningCapture {
public:
    WarningCapture() : previous_(qInstallMessageHandler(CaptureWarning)) { capturedWarnings = &warnings; }
    ~WarningCapture()
    {
        qInstallMessageHandler(previous_);
        capturedWarnings = nullptr;
    }
    QStringList warnings;

private:
    QtMessageHandler previous_;
};

class QtPlugin : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path Write(const std::string& name, const Bytes& bytes)
    {
        test::WriteBytes(dir / name, bytes);
        return dir / name;
    }
};

TEST_F(QtPlugin, IsFoundOnThePluginPathWithItsKeyAndType)
{
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("ss4"));
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-ss4"));
    // How programs that know a file's MIME type (KDE's thumbnailers) pick the plugin.
    EXPECT_EQ(QImageReader::imageFormatsForMimeType("image/x-ss4"), QList<QByteArray>{"ss4"});
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("ss4"));
}

TEST_F(QtPlugin, ClaimsByFormatNameOnlyNeverByContent)
{
    QPluginLoader loader(QString::fromUtf8(PLUGIN_FILE));
    auto* plugin = qobject_cast<QImageIOPlugin*>(loader.instance());
    ASSERT_NE(plugin, nullptr) << loader.errorString().toStdString();
    QBuffer card;
    card.setData(ToQt(MakeTestCard()));
    card.open(QIODevice::ReadOnly);
    const QImageIOPlugin::Capabilities byName = QImageIOPlugin::CanRead | QImageIOPlugin::CanWrite;
    EXPECT_EQ(plugin->capabilities(&card, "ss4"), byName);
    EXPECT_EQ(plugin->capabilities(&card, "SS4"), byName);
    EXPECT_EQ(plugin->capabilities(&card, QByteArray()), QImageIOPlugin::Capabilities());
    EXPECT_EQ(plugin->capabilities(&card, "png"), QImageIOPlugin::Capabilities());
    EXPECT_EQ(card.pos(), 0) << "nothing is read to decide";

    // The same bytes without a name that says so are nobody's picture.
    QImageReader unnamed(&card);
    EXPECT_TRUE(unnamed.read().isNull());
    const fs::path bin = Write("card.bin", MakeTestCard());
    QImageReader byContent(QString::fromStdString(bin.string()));
    EXPECT_TRUE(byContent.read().isNull());
    EXPECT_EQ(byContent.error(), QImageReader::UnsupportedFormatError);
}

class QtPluginScreens : public QtPlugin, public ::testing::WithParamInterface<test::ScreenCase> {};

TEST_P(QtPluginScreens, FilesBySuffixOrFormatReadAsTheDecoderShowsThem)
{
    const Bytes& screen = GetParam().bytes;
    for (const std::string& name : {GetParam().name + ".ss4", GetParam().name + ".SS4"}) {
        QImageReader reader(QString::fromStdString(Write(name, screen).string()));
        EXPECT_EQ(reader.format(), "ss4") << name;
        EXPECT_EQ(reader.size(), QSize(256, 192)) << name;
        EXPECT_EQ(reader.imageFormat(), QImage::Format_RGB888) << name;
        ExpectDecoderPicture(reader.read(), screen);
        // QImage's own loading goes the same way.
        ExpectDecoderPicture(QImage(QString::fromStdString((dir / name).string())), screen);
    }
    QImageReader named(QString::fromStdString(Write(GetParam().name + ".bin", screen).string()), "ss4");
    ExpectDecoderPicture(named.read(), screen);
}

TEST_P(QtPluginScreens, BuffersAndStreamsOfAnyChunkingReadTheSame)
{
    const Bytes& screen = GetParam().bytes;
    QBuffer buffer;
    buffer.setData(ToQt(screen));
    buffer.open(QIODevice::ReadOnly);
    QImageReader fromBuffer(&buffer, "ss4");
    ExpectDecoderPicture(fromBuffer.read(), screen);

    for (qint64 chunk : {1, 100, 4096, 24617, 1 << 20}) {
        SCOPED_TRACE(chunk);
        StreamDevice stream(ToQt(screen), chunk);
        QImageReader fromStream(&stream, "ss4");
        ExpectDecoderPicture(fromStream.read(), screen);
        EXPECT_EQ(stream.delivered(), std::min<qint64>(static_cast<qint64>(screen.size()), MIN_SCREEN_FILE_SIZE))
            << "a stream is read as far as the 25 bytes behind the table, no further";
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, QtPluginScreens, ::testing::ValuesIn(test::PluginScreens()),
                         [](const auto& info) { return info.param.name; });

Picture PictureOf(const QImage& image)
{
    Picture p;
    if (image.format() != QImage::Format_RGB888) return p;
    p.width = image.width();
    p.height = image.height();
    p.pixels = PackedRgb(image);
    return p;
}

class QtPluginReference : public QtPlugin, public ::testing::WithParamInterface<test::ReferenceScreen> {};

// From the file by its name, and from a stream that hands the bytes over in pieces.
TEST_P(QtPluginReference, GivesTheStoredPicture)
{
    const test::ReferenceScreen& reference = GetParam();
    const std::string major = std::to_string(QT_VERSION_MAJOR);
    QImageReader fromFile(QString::fromStdString(reference.screen.string()));
    const QImage fileImage = fromFile.read();
    StreamDevice stream(ToQt(test::ReadBytes(reference.screen)), 1000);
    QImageReader fromStream(&stream, "ss4");
    const QImage streamImage = fromStream.read();
    if (reference.MustRefuse()) {
        EXPECT_TRUE(fileImage.isNull());
        EXPECT_EQ(fromFile.error(), QImageReader::InvalidDataError);
        EXPECT_TRUE(streamImage.isNull());
        return;
    }
    EXPECT_EQ(test::CompareWithReference(reference, PictureOf(fileImage), "qt" + major + "-file"), "")
        << fromFile.errorString().toStdString();
    EXPECT_EQ(test::CompareWithReference(reference, PictureOf(streamImage), "qt" + major + "-stream"), "")
        << fromStream.errorString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, QtPluginReference, ::testing::ValuesIn(test::ReferenceScreens()),
                         [](const auto& info) { return info.param.name; });

TEST_F(QtPlugin, TheSizeIsAnsweredWithoutReading)
{
    QBuffer buffer;
    buffer.setData(ToQt(MakeTestCard()));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ss4");
    EXPECT_EQ(reader.size(), QSize(256, 192));
    EXPECT_EQ(buffer.pos(), 0);

    StreamDevice stream(ToQt(MakeTestCard()), 4096);
    QImageReader fromStream(&stream, "ss4");
    EXPECT_EQ(fromStream.size(), QSize(256, 192));
    // Only another format's signature is peeked at; the bytes stay unread.
    EXPECT_LE(stream.delivered(), static_cast<qint64>(FOREIGN_SIGNATURE_BYTES));
    EXPECT_EQ(stream.pos(), 0);
}

TEST_F(QtPlugin, BadInputFailsWithItsReasonAndLeavesTheImageAlone)
{
    const Bytes card = MakeTestCard();
    QImage untouched(3, 3, QImage::Format_RGB32);
    untouched.fill(Qt::red);
    const auto expectFailure = [&](QIODevice* device, const char* reason) {
        WarningCapture capture;
        QImageReader reader(device, "ss4");
        QImage image = untouched;
        EXPECT_FALSE(reader.read(&image));
        EXPECT_EQ(image, untouched) << "never a partial picture";
        EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
        EXPECT_FALSE(reader.errorString().isEmpty());
        EXPECT_EQ(capture.warnings, QStringList{QLatin1String(reason)}) << capture.warnings.join('\n').toStdString();
    };
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{24592}, std::size_t{24616}}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = ToQt(Bytes(card.begin(), card.begin() + static_cast<std::ptrdiff_t>(size)));
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        expectFailure(&buffer, "File error!: wrong size");
        EXPECT_EQ(buffer.pos(), 0) << "a short file is known by its size";
        StreamDevice stream(bytes, 1000);
        expectFailure(&stream, "File error!: wrong size");
        QFile file(QString::fromStdString(Write("short.ss4", Bytes(bytes.begin(), bytes.end())).string()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        expectFailure(&file, "File error!: wrong size");
    }
    FailingDevice failing(ToQt(card), 10000);
    expectFailure(&failing, "File error!: unable to read: Input/output error");
}

QImage Decoded(const Bytes& screen)
{
    const Picture picture = test::Rendered(screen, 1);
    return QImage(picture.pixels.data(), picture.width, picture.height, static_cast<int>(picture.Stride()),
                  QImage::Format_RGB888)
        .copy();
}

TEST_P(QtPluginScreens, AShownScreenWrittenAndReadBackIsTheSamePicture)
{
    const QImage shown = Decoded(GetParam().bytes);
    const QString path = QString::fromStdString((dir / (GetParam().name + "-written.ss4")).string());
    QImageWriter writer(path);
    ASSERT_TRUE(writer.write(shown)) << writer.errorString().toStdString();
    EXPECT_EQ(QFile(path).size(), MIN_SCREEN_FILE_SIZE);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray head = written.read(static_cast<qint64>(HEAD_BYTES));
    EXPECT_TRUE(HeadLooksLikeNoFormat(std::span(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                                static_cast<std::size_t>(head.size()))))
        << "numbered as imgtoss4 numbers its screens";
    QImageReader reader(path);
    const QImage back = reader.read();
    ASSERT_FALSE(back.isNull());
    EXPECT_TRUE(PackedRgb(back) == PackedRgb(shown)) << "a screen's own picture comes back unchanged";
}

TEST_F(QtPlugin, AnyPictureWritesAScreenOnAnyDevice)
{
    // Not the screen's size, with transparency: fitted, and composited over black.
    QImage picture(300, 120, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgba(x % 256, y * 2, 255 - x % 256, x < 150 ? 255 : 0));
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter toBuffer(&buffer, "ss4");
    ASSERT_TRUE(toBuffer.write(picture)) << toBuffer.errorString().toStdString();
    ASSERT_EQ(buffer.data().size(), MIN_SCREEN_FILE_SIZE);

    const QString path = QString::fromStdString((dir / "picture.ss4").string());
    ASSERT_TRUE(QImageWriter(path).write(picture));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), buffer.data()) << "the same picture makes the same screen";
    const QImage back(path);
    ASSERT_EQ(back.size(), QSize(256, 192));
    // Contained: bars above and below, in machine colour 0.
    EXPECT_EQ(back.pixel(128, 0), qRgb(0, 0, 0));
    EXPECT_EQ(back.pixel(128, 191), qRgb(0, 0, 0));

    QImageWriter nowhere(QString::fromStdString((dir / "no-such-folder/x.ss4").string()));
    EXPECT_FALSE(nowhere.write(picture));
}

class QtPluginForeign : public QtPlugin, public ::testing::WithParamInterface<test::ForeignPicture> {};

// Refused without a byte consumed, so that Qt goes on to the picture's own reader.
TEST_P(QtPluginForeign, IsRefusedAndQtReadsItAsWhatItIs)
{
    const test::ForeignPicture& picture = GetParam();
    QPluginLoader loader(QString::fromUtf8(PLUGIN_FILE));
    auto* plugin = qobject_cast<QImageIOPlugin*>(loader.instance());
    ASSERT_NE(plugin, nullptr) << loader.errorString().toStdString();
    const std::string reason = "a " + picture.format + " picture, not a mode 4 screen";
    for (std::size_t size : {std::size_t{0}, std::size_t{30000}}) {
        SCOPED_TRACE(size);
        const Bytes bytes = test::ForeignBytes(picture, size);
        QBuffer buffer;
        buffer.setData(ToQt(bytes));
        buffer.open(QIODevice::ReadOnly);
        EXPECT_FALSE(plugin->capabilities(&buffer, "ss4") & QImageIOPlugin::CanRead);
        Ss4Handler handler;
        handler.setDevice(&buffer);
        EXPECT_FALSE(handler.canRead());
        QImage image;
        {
            WarningCapture capture;
            EXPECT_FALSE(handler.read(&image));
            EXPECT_TRUE(capture.warnings.join('\n').contains(QString::fromStdString(reason)))
                << capture.warnings.join('\n').toStdString();
        }
        EXPECT_TRUE(image.isNull());
        EXPECT_EQ(buffer.pos(), 0) << "peeked at, not read";

        StreamDevice stream(ToQt(bytes), 1);
        Ss4Handler streamed;
        streamed.setDevice(&stream);
        {
            WarningCapture capture;
            EXPECT_FALSE(streamed.read(&image));
            EXPECT_TRUE(capture.warnings.join('\n').contains(QString::fromStdString(reason)))
                << "a stream too slow to peek at is refused once read";
        }

        const QString path = QString::fromStdString(Write(picture.name + ".ss4", bytes).string());
        if (!QImageReader::supportedImageFormats().contains(QByteArray::fromStdString(picture.qtFormat))) {
            continue;  // this Qt has no reader of its own for the format
        }
        QImageReader byName(path);
        EXPECT_EQ(byName.format().toStdString(), picture.qtFormat);
        const QImage read = byName.read();
        EXPECT_EQ(read.size(), QSize(picture.width, picture.height)) << byName.errorString().toStdString();
        EXPECT_EQ(QImage(path).size(), QSize(picture.width, picture.height));
    }
}

INSTANTIATE_TEST_SUITE_P(Signatures, QtPluginForeign, ::testing::ValuesIn(test::ForeignPictures()),
                         [](const auto& info) { return info.param.name; });

TEST_F(QtPlugin, AScreenThatOnlyBeginsASignatureStillOpens)
{
    for (const test::NearSignature& screen : test::NearSignatureScreens(MakeTestCard())) {
        SCOPED_TRACE(screen.name);
        QImageReader reader(QString::fromStdString(Write(screen.name + ".ss4", screen.bytes).string()));
        EXPECT_EQ(reader.format(), "ss4");
        ExpectDecoderPicture(reader.read(), screen.bytes);
    }
}

TEST_F(QtPlugin, AHugeFileIsReadNoFurtherThanItsPicture)
{
    const fs::path path = dir / "huge.ss4";
    const Bytes card = MakeTestCard();
    ASSERT_TRUE(test::WriteHugeFile(path, card, test::HUGE_FILE_SIZE));
    const std::uint64_t before = test::BytesReadByThisProcess();
    QImageReader reader(QString::fromStdString(path.string()));
    const QImage image = reader.read();
    const std::uint64_t read = test::BytesReadByThisProcess() - before;
    ExpectDecoderPicture(image, card);
    EXPECT_LT(read, 256u * 1024) << "bytes read";
}

// Qt converts a large image on threads of its pool and waits for ever for one that
// cannot be started, as under a memory limit: the plugin converts a row at a time, so
// at every limit a 12-megapixel picture is written or fails, and the writer returns.
// Threads with 64 MB stacks meet the point where a thread cannot start but the picture
// fits at every limit tried.
TEST(QtPluginMemory, WritingALargePictureEndsUnderEveryLimit)
{
#ifdef SS4_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limits allow";
#endif
    const test::TempDir dir;
    const std::string out = (dir / "large.ss4").string();
    std::set<int> outcomes;
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        for (long megabytes = 136; megabytes <= 400; megabytes += 44) {
            SCOPED_TRACE(std::to_string(megabytes) + " MB, format " + std::to_string(format));
            fs::remove(out);
            // Killed after a minute: what takes longer is waiting for ever.
            const auto r = test::RunProcess(
                {"/bin/sh", "-c", "ulimit -s 65536 && ulimit -v \"$1\" && exec timeout -s KILL 60 \"$2\" \"$3\" \"$4\"",
                 "sh", std::to_string(megabytes * 1024), WRITE_LARGE, out, std::to_string(format)});
            ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << "hung or crashed: " << r.exitCode << " " << r.err;
            outcomes.insert(r.exitCode);
            if (r.exitCode == 0) {
                EXPECT_EQ(fs::file_size(out), 24617u);
            }
        }
    }
    EXPECT_EQ(outcomes.count(0), 1u) << "written given the room";
}

}  // namespace
}  // namespace ss4

int main(int argc, char** argv)
{
    // The built plugin, found as programs find installed ones.
    ::setenv("QT_PLUGIN_PATH", PLUGIN_PATH, 1);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
