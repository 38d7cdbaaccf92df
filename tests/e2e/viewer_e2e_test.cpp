// The real ss4view in a real X server: the window is found by its title, its canvas
// compared with the decoder's own render, a PNG saved through the real dialog, and
// Esc ends the program with exit code 0. Then leafing by real key presses, a file
// followed as it is rewritten, the clipboard as other programs see it, and the letter
// shortcuts under non-Latin keyboard layouts.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tests/gui/pictures.h"
#include "tests/support/png_inspect.h"
#include "tools/sample_screens.h"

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

    // Starts the viewer on file (or with these arguments) and returns its main window,
    // or nothing.
    QString StartViewer(const QString& file) { return StartViewer(QStringList{file}); }
    QString StartViewer(const QStringList& arguments)
    {
        viewer_ = std::make_unique<QProcess>();
        viewer_->setProcessEnvironment(env_);
        viewer_->setWorkingDirectory(dir_.path());
        viewer_->start(QStringLiteral(SS4VIEW), arguments);
        if (!viewer_->waitForStarted()) return {};
        const QString window = FindWindow("Tarn mode 4 viewer");
        if (window.isEmpty()) qWarning() << viewer_->state() << viewer_->readAllStandardError();
        return window;
    }

    // The canvas at x2: the bottom 512x384 of the client area; at x1 the middle 256x192 of it.
    QImage Canvas(const Geometry& g, int zoom = 2)
    {
        const int inset = zoom == 2 ? 0 : 128;
        const QString area = QString("%1x%2+%3+%4")
                                 .arg(256 * zoom)
                                 .arg(192 * zoom)
                                 .arg(g.x + inset)
                                 .arg(g.y + g.height - 384 + inset * 3 / 4);
        return QImage::fromData(Run("import", {"-window", "root", "-crop", area, "ppm:-"}))
            .convertToFormat(QImage::Format_RGB888);
    }

    // Polls the screen until the canvas shows expected; on failure keeps what was seen.
    // With a clock, prints when the picture came up: after the start of the last
    // screenshot that did not show it, and before the end of the first that did.
    bool ShowsPicture(const QString& window, const QImage& expected, const QString& what, int timeoutMs = 30000,
                      const QElapsedTimer* clock = nullptr)
    {
        QImage canvas;
        QDeadlineTimer deadline(timeoutMs);
        qint64 notYet = 0;
        const Geometry g = WindowGeometry(window);
        do {
            const qint64 started = clock ? clock->elapsed() : 0;
            canvas = Canvas(g);
            if (SamePixels(canvas, expected)) {
                if (clock) qInfo("%s: on screen after %lld to %lld ms", qPrintable(what), notYet, clock->elapsed());
                return true;
            }
            notYet = started;
            QTest::qWait(5);
        } while (!deadline.hasExpired());
        const QString seen = dir_.filePath(what + "-seen.png");
        canvas.save(seen);
        dir_.setAutoRemove(false);
        qWarning() << what << ": the canvas differs from the render; what was seen:" << seen;
        return false;
    }

    bool WindowShown(const QString& title)
    {
        bool found = false;
        Run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}, 5000, &found);
        return found;
    }

    bool QuitViewer(const QString& window)
    {
        Focus(window);
        Run("xdotool", {"key", "Escape"});
        return viewer_->waitForFinished(30000) && viewer_->exitStatus() == QProcess::NormalExit &&
               viewer_->exitCode() == 0;
    }

    static QImage Render(const std::vector<std::uint8_t>& screen) { return ss4view::test::RenderedImage(screen, 2); }
    static void Write(const QString& path, const std::vector<std::uint8_t>& bytes)
    {
        ss4::test::WriteBytes(QFile::encodeName(path).toStdString(), bytes);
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
            // A window mapped before the window manager has taken over may stay unmapped,
            // so the viewer starts only once it runs; without one the test focuses windows itself.
            bool ready = false;
            QDeadlineTimer deadline(15000);
            while (!ready && !deadline.hasExpired() && windowManager_->state() != QProcess::NotRunning) {
                bool ok = false;
                ready = Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, 5000, &ok).contains("window id");
                if (!ready) QTest::qWait(100);
            }
            if (!ready) {
                qWarning() << "going on without a window manager:" << windowManager_->readAllStandardError();
                windowManager_->kill();
                windowManager_->waitForFinished(5000);
                windowManager_.reset();
            }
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

        // xdotool's search fails once no such window is left.
        const auto dialogGone = [this] {
            bool found = false;
            Run("xdotool", {"search", "--onlyvisible", "--name", "^Please choose file to save$"}, 5000, &found);
            return !found;
        };
        QTRY_VERIFY_WITH_TIMEOUT(dialogGone(), 30000);
        Focus(window);
        Run("xdotool", {"key", "Escape"});
        QVERIFY2(viewer_->waitForFinished(30000), "Esc did not end the program");
        QCOMPARE(viewer_->exitStatus(), QProcess::NormalExit);
        QCOMPARE(viewer_->exitCode(), 0);
    }

    // Esc after the menus: a menu opened by a click closes at the first Esc and the
    // second quits; after a tap of Alt the first Esc leaves the menu bar's keyboard mode;
    // a menu opened from the keyboard goes back to that mode first. Until the last Esc
    // the program goes on running.
    void escAfterMenus_data()
    {
        QTest::addColumn<QStringList>("steps");  // "click File", "click View" or xdotool keys
        QTest::addColumn<int>("escapes");
        QTest::newRow("File by mouse") << QStringList{"click File"} << 2;
        QTest::newRow("View by mouse") << QStringList{"click View"} << 2;
        QTest::newRow("Alt tapped") << QStringList{"alt"} << 2;
        QTest::newRow("File by keyboard") << QStringList{"alt", "Down"} << 3;
        QTest::newRow("x1 chosen by mouse") << QStringList{"click View", "click x1"} << 1;
    }
    void escAfterMenus()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, escapes);
        const QString sample = QStringLiteral(SAMPLES_DIR "/cat.ss4");
        const QImage cat1 = ss4view::test::RenderedImage(ss4::test::ReadBytes(QFile::encodeName(sample).toStdString()), 1);
        const QString window = StartViewer(sample);
        QVERIFY2(!window.isEmpty(), "the main window did not appear");
        const Geometry g = WindowGeometry(window);
        const int barMiddle = g.y + (g.height - 384) / 2;
        // A menu is a window of its own while it is open.
        const auto windowsShown = [this] {
            bool ok = false;
            const QByteArray out = Run("xdotool", {"search", "--onlyvisible", "--pid",
                                                   QString::number(viewer_->processId())}, 5000, &ok);
            return ok ? out.trimmed().split('\n').size() : 0;
        };
        Focus(window);
        for (const QString& step : steps) {
            if (step.startsWith("click ")) {
                // File and View sit at the left of the menu bar; x1 is the first item of View.
                const QString what = step.mid(6);
                const int x = g.x + (what == "File" ? 15 : 60);
                const int y = what == "x1" ? g.y + (g.height - 384) + 12 : barMiddle;
                Run("xdotool", {"mousemove", QString::number(x), QString::number(y), "click", "1"});
                if (what != "x1") QTRY_VERIFY2_WITH_TIMEOUT(windowsShown() == 2, "the menu did not open", 10000);
                if (what == "x1")
                    QTRY_VERIFY2_WITH_TIMEOUT(SamePixels(Canvas(g, 1), cat1), "x1 did not take effect", 10000);
            } else {
                Run("xdotool", {"key", step});
            }
            QTest::qWait(200);
        }
        // Right, pressed after the Escs but the last, leafs from cat.ss4 to noise.ss4 only
        // once they have been handled and the program is still running.
        for (int i = 1; i < escapes; ++i) Run("xdotool", {"key", "Escape"});
        if (escapes > 1) {
            Run("xdotool", {"key", "Right"});
            const QImage noise = Render(ss4::test::ReadBytes(SAMPLES_DIR "/noise.ss4"));
            QVERIFY2(ShowsPicture(window, noise, "leafed after the Escs", 30000),
                     "an Esc before the last ended the program or left a menu open");
            QVERIFY2(viewer_->state() == QProcess::Running, "an Esc before the last ended the program");
        }
        QTRY_VERIFY2_WITH_TIMEOUT(windowsShown() == 1, "a menu is still open", 10000);
        Run("xdotool", {"key", "Escape"});
        QVERIFY2(viewer_->waitForFinished(10000), "the last Esc did not end the program");
        QCOMPARE(viewer_->exitStatus(), QProcess::NormalExit);
        QCOMPARE(viewer_->exitCode(), 0);
    }

    // After "--" a name that starts with a dash is the file, even one the toolkit would
    // take for its own option.
    void fileNamedLikeAnOption()
    {
        const auto card = ss4::MakeTestCard();
        Write(dir_.filePath("-style"), card);
        const QString window = StartViewer(QStringList{"--", "-style"});
        QVERIFY2(!window.isEmpty(), "the main window did not appear");
        QVERIFY(ShowsPicture(window, Render(card), "dash-name"));
        QVERIFY2(QuitViewer(window), "Esc did not end the program");
    }

    // Real key presses leaf through three files in natural order; the shown file is
    // then rewritten in place and replaced by a rename, and the new picture comes up.
    void leafAndFollow()
    {
        const QString folder = dir_.filePath("frames");
        QVERIFY(QDir().mkpath(folder));
        const std::vector<std::vector<std::uint8_t>> frames{ss4::MakeTestCard(), ss4::MakePhotoLike(2),
                                                            ss4::MakeNoise(3)};
        const QStringList names{"frame1.ss4", "frame2.ss4", "frame10.ss4"};
        for (int i = 0; i < 3; ++i) Write(folder + '/' + names[i], frames[static_cast<std::size_t>(i)]);
        Write(folder + "/.hidden.ss4", ss4::MakePhotoLike(9));

        const QString window = StartViewer(folder + "/frame1.ss4");
        QVERIFY2(!window.isEmpty(), "the main window did not appear");
        QVERIFY(ShowsPicture(window, Render(frames[0]), "frame1"));
        const struct {
            const char* key;
            int frame;
        } steps[] = {{"Right", 1}, {"space", 2}, {"Right", 2}, {"Left", 1}, {"BackSpace", 0},
                     {"End", 2},   {"Prior", 1}, {"Home", 0},  {"Next", 1}};
        for (const auto& step : steps) {
            Focus(window);
            Run("xdotool", {"key", step.key});
            QVERIFY2(ShowsPicture(window, Render(frames[static_cast<std::size_t>(step.frame)]), step.key),
                     step.key);
        }

        // The shown file is frame2.ss4. The deadline is generous for a loaded machine;
        // the time taken is printed.
        const QString shown = folder + "/frame2.ss4";
        const auto rewritten = ss4::MakePhotoLike(11), renamed = ss4::MakeNoise(12);
        QElapsedTimer clock;
        {
            QFile file(shown);
            QVERIFY(file.open(QIODevice::ReadWrite));
            clock.start();
            file.write(reinterpret_cast<const char*>(rewritten.data()), static_cast<qint64>(rewritten.size()));
        }
        QVERIFY(ShowsPicture(window, Render(rewritten), "rewritten in place", 5000, &clock));
        Write(folder + "/frame2.tmp", renamed);
        clock.start();
        QVERIFY(std::rename(QFile::encodeName(folder + "/frame2.tmp").constData(),
                            QFile::encodeName(shown).constData()) == 0);
        QVERIFY(ShowsPicture(window, Render(renamed), "replaced by rename", 5000, &clock));
        QVERIFY2(QuitViewer(window), "Esc did not end the program");
    }

    // Ctrl with the physical O, S and C keys under a Latin layout, a Cyrillic one alone
    // and a Cyrillic one with a Latin one second; with Shift as well nothing happens.
    // Ctrl+C's picture is read back through xclip, as another program pastes it.
    void shortcutsOnEveryLayout_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("o");  // the keysym xdotool presses for the O key
        QTest::addColumn<QString>("s");
        QTest::addColumn<QString>("c");
        QTest::newRow("us") << "us" << "o" << "s" << "c";
        QTest::newRow("ru alone") << "ru" << "Cyrillic_shcha" << "Cyrillic_yeru" << "Cyrillic_es";
        QTest::newRow("ru,us") << "ru,us" << "Cyrillic_shcha" << "Cyrillic_yeru" << "Cyrillic_es";
    }
    void shortcutsOnEveryLayout()
    {
        QFETCH(QString, layout);
        QFETCH(QString, o);
        QFETCH(QString, s);
        QFETCH(QString, c);
        for (const char* tool : {"setxkbmap", "xclip"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(qPrintable(QString("%1 is not installed").arg(tool)));
        }
        Run("setxkbmap", {layout});
        const QByteArray keymap = Run("setxkbmap", {"-query"});
        QVERIFY2(keymap.contains(("layout:     " + layout).toLatin1()), keymap.constData());

        const QString sample = QStringLiteral(SAMPLES_DIR "/photo.ss4");
        const QImage expected = Render(ss4::test::ReadBytes(QFile::encodeName(sample).toStdString()));
        const QString window = StartViewer(sample);
        QVERIFY2(!window.isEmpty(), "the main window did not appear");
        QVERIFY(ShowsPicture(window, expected, "layout-" + layout));

        // Ctrl+Shift+O and Ctrl+Shift+S open nothing: Ctrl+C, pressed after them, is
        // handled after them, so once its picture is offered they have been handled too.
        // (Under a dialog they would have opened, Ctrl+C would copy nothing.)
        const QString openTitle = "Please choose file to load", saveTitle = "Please choose file to save";
        Focus(window);
        Run("xdotool", {"key", "ctrl+shift+" + o, "ctrl+shift+" + s, "ctrl+" + c});
        bool offered = false;
        QDeadlineTimer deadline(30000);
        QByteArray targets;
        while (!offered && !deadline.hasExpired()) {
            bool ok = false;
            targets = Run("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"}, 5000, &ok);
            offered = ok && targets.split('\n').contains("image/png");
            if (!offered) QTest::qWait(50);
        }
        QVERIFY2(offered, qPrintable("Ctrl+C after Ctrl+Shift+O and S copied nothing (under a dialog?): " +
                                     QString::fromLatin1(targets)));
        QVERIFY2(!WindowShown(openTitle) && !WindowShown(saveTitle), "Ctrl+Shift opened a dialog");
        const QImage pasted =
            QImage::fromData(Run("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}), "PNG")
                .convertToFormat(QImage::Format_RGB888);
        QVERIFY2(SamePixels(pasted, expected), "the pasted picture differs from the one shown");

        for (const QString& title : {openTitle, saveTitle}) {
            Focus(window);
            Run("xdotool", {"key", "ctrl+" + (title == openTitle ? o : s)});
            const QString dialog = FindWindow(title);
            QVERIFY2(!dialog.isEmpty(), qPrintable(title + ": the dialog did not open"));
            Focus(dialog);
            Run("xdotool", {"key", "Escape"});
            QTRY_VERIFY_WITH_TIMEOUT(!WindowShown(title), 30000);
        }

        QVERIFY2(QuitViewer(window), "Esc did not end the program");
        Run("setxkbmap", {"us"});
    }
};

QTEST_GUILESS_MAIN(ViewerEndToEndTest)
#include "viewer_e2e_test.moc"
