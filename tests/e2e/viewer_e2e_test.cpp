// The real ss4view in a real X server: the window is found by its title, its canvas
// compared with the decoder's own render, a PNG saved through the real dialog, and
// Esc ends the program with exit code 0.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <memory>

#include "tests/gui/pictures.h"
#include "tests/support/png_inspect.h"

namespace {

// Pixels only: a screenshot carries a colour space that QImage's == would compare too.
bool SamePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format()) return false;
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<std::size_t>(a.width()) * 3) != 0) return false;
    }
    return true;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

}  // namespace

class ViewerEndToEndTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QProcessEnvironment env_;
    std::unique_ptr<QProcess> server_, windowManager_, viewer_;

    // Runs a helper to its end and returns what it printed; fails the test on a
    // non-zero exit or when it does not end in time.
    QByteArray Run(const QString& program, const QStringList& arguments, int timeoutMs = 30000, bool* ok = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(env_);
        process.start(program, arguments);
        const bool finished = process.waitForStarted(timeoutMs) && process.waitForFinished(timeoutMs);
        const bool good = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (ok) *ok = good;
        if (!finished) process.kill(), process.waitForFinished(1000);
        if (!good && !ok) qWarning() << program << arguments << "failed:" << process.readAllStandardError();
        return process.readAllStandardOutput();
    }

    Geometry WindowGeometry(const QString& id)
    {
        const QString info = QString::fromLocal8Bit(Run("xwininfo", {"-id", id}));
        const auto field = [&info](const char* name) {
            const auto match = QRegularExpression(QString::fromLatin1(name) + ":\\s+(-?\\d+)").match(info);
            return match.hasMatch() ? match.captured(1).toInt() : -1;
        };
        return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
    }

    QImage Screenshot() { return QImage::fromData(Run("import", {"-window", "root", "png24:-"})).convertToFormat(QImage::Format_RGB888); }

    QString FindWindow(const QString& title)
    {
        bool ok = false;
        const QByteArray out =
            Run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"},
                30000, &ok);
        return ok ? QString::fromLatin1(out.split('\n').value(0)).trimmed() : QString();
    }

    // Without a window manager a window is not focused by itself and keys would be lost.
    void Focus(const QString& id)
    {
        if (windowManager_) Run("xdotool", {"windowactivate", "--sync", id});
        else Run("xdotool", {"windowfocus", "--sync", id});
    }

private slots:
    void initTestCase()
    {
        for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "xprop", "import"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(qPrintable(QString("no X server can be started here: %1 is not installed").arg(tool)));
        }
        QVERIFY(dir_.isValid());
        server_ = std::make_unique<QProcess>();
        // Xvfb picks a free display itself and prints its number.
        server_->start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        QByteArray display;
        QDeadlineTimer deadline(30000);
        while (!display.contains('\n') && !deadline.hasExpired() && server_->state() != QProcess::NotRunning) {
            server_->waitForReadyRead(100);
            display += server_->readAllStandardOutput();
        }
        if (!display.contains('\n')) QSKIP("no X server could be started: Xvfb did not come up");

        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("DISPLAY", ":" + QString::fromLatin1(display.trimmed()));
        env_.insert("QT_QPA_PLATFORM", "xcb");
        env_.insert("XDG_RUNTIME_DIR", dir_.path());
        env_.insert("HOME", dir_.path());
        env_.remove("QT_SCALE_FACTOR");
        if (!QStandardPaths::findExecutable("openbox").isEmpty()) {
            windowManager_ = std::make_unique<QProcess>();
            windowManager_->setProcessEnvironment(env_);
            windowManager_->start("openbox", {});
            windowManager_->waitForStarted();
            // A window mapped before the window manager has taken over may stay unmapped.
            QTRY_VERIFY_WITH_TIMEOUT(Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"), 30000);
        }
    }

    void cleanupTestCase()
    {
        for (auto* process : {viewer_.get(), windowManager_.get(), server_.get()}) {
            if (process != nullptr && process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    void showSaveAndQuit()
    {
        const QString sample = QStringLiteral(SAMPLES_DIR "/testcard.ss4");
        const QImage expected = ss4view::test::RenderedImage(ss4::test::ReadBytes(QFile::encodeName(sample).toStdString()), 2);

        viewer_ = std::make_unique<QProcess>();
        viewer_->setProcessEnvironment(env_);
        viewer_->setWorkingDirectory(dir_.path());
        viewer_->start(QStringLiteral(SS4VIEW), {sample});
        QVERIFY(viewer_->waitForStarted());
        const QString window = FindWindow("Tarn mode 4 viewer");
        if (window.isEmpty()) qWarning() << viewer_->state() << viewer_->readAllStandardError();
        QVERIFY2(!window.isEmpty(), "the main window did not appear");

        // The canvas fills the bottom 512x384 of the client area at x2; the window is
        // painted some time after it appears.
        Geometry g;
        QImage canvas;
        QDeadlineTimer painted(30000);
        do {
            g = WindowGeometry(window);
            canvas = Screenshot().copy(g.x, g.y + g.height - 384, 512, 384);
            if (SamePixels(canvas, expected)) break;
            QTest::qWait(100);
        } while (!painted.hasExpired());
        QCOMPARE(g.width, 512);
        QVERIFY2(g.height > 384, "no room for the menu bar");
        if (!SamePixels(canvas, expected)) {
            canvas.save(dir_.filePath("canvas-seen.png"));
            dir_.setAutoRemove(false);
            QFAIL(qPrintable("the canvas differs from the render; what was seen: " + dir_.filePath("canvas-seen.png")));
        }

        // Save through the real dialog; ".png" is added to the typed name.
        const QString typed = dir_.filePath("saved");
        Focus(window);
        Run("xdotool", {"key", "ctrl+s"});
        const QString dialog = FindWindow("Please choose file to save");
        QVERIFY2(!dialog.isEmpty(), "the save dialog did not appear");
        Focus(dialog);
        Run("xdotool", {"key", "ctrl+a"});
        Run("xdotool", {"type", "--delay", "10", typed});
        Run("xdotool", {"key", "Return"});
        const QString png = typed + ".png";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(png), 30000);
        // The file appears by an atomic rename, so once it exists it is complete.
        const ss4::Picture saved = ss4::test::DecodePng(ss4::test::ReadBytes(QFile::encodeName(png).toStdString()));
        QVERIFY(SamePixels(ss4view::test::ImageOf(saved), expected));

        QTRY_VERIFY_WITH_TIMEOUT(Run("xdotool", {"search", "--onlyvisible", "--name", "^Please choose file to save$"}).isEmpty(), 30000);
        Focus(window);
        Run("xdotool", {"key", "Escape"});
        QVERIFY2(viewer_->waitForFinished(30000), "Esc did not end the program");
        QCOMPARE(viewer_->exitStatus(), QProcess::NormalExit);
        QCOMPARE(viewer_->exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(ViewerEndToEndTest)
#include "viewer_e2e_test.moc"
