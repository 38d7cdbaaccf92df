// Leafing through a folder with the keys, copying the picture, and following the shown
// file as it changes on disk: the real window on the offscreen platform.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QDir>
#include <QFileSystemWatcher>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QStandardPaths>
#include <QtTest>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "gui_support.h"
#include "tests/support/png_inspect.h"
#include "tools/sample_screens.h"
#include "viewer/app.h"
#include "viewer/commands.h"

using namespace ss4view;
using ss4view::test::RenderedImage;
using ss4view::test::TestWindow;
using ss4view::test::Viewer;

namespace {

struct Key {
    int key;
    int modifiers;
};
using Keys = QList<Key>;

// Makes a change and returns once a watcher of the test's own has been told of it. The
// system queues a change's events for every watcher as it is made, and one pass of the
// event loop hands each watcher all that is ready, so the viewer's follower has read
// them by then too: whatever it was to make of them, it has begun.
bool ChangeSeen(const QString& path, const std::function<void()>& change)
{
    QFileSystemWatcher watcher({path});
    QSignalSpy file(&watcher, &QFileSystemWatcher::fileChanged);
    QSignalSpy folder(&watcher, &QFileSystemWatcher::directoryChanged);
    change();
    return QTest::qWaitFor([&] { return !file.isEmpty() || !folder.isEmpty(); }, 10000);
}

void Press(QWidget& window, int key, int modifiers, bool autoRepeat = false, quint32 scanCode = 0,
           const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), scanCode, 0, 0, text, autoRepeat);
    QCoreApplication::sendEvent(&window, &press);
}

// Writes bytes over a file in place, keeping its inode.
void Overwrite(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    QVERIFY(file != nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    std::filesystem::resize_file(path, bytes.size());
    std::fclose(file);
}

}  // namespace

Q_DECLARE_METATYPE(Key)

class BrowseTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ss4::test::TempDir> dir_;
    std::string folder_;
    std::map<std::string, std::vector<std::uint8_t>> screens_;

    std::string At(const std::string& name) const { return folder_ + name; }
    std::unique_ptr<Viewer> Start(const std::optional<std::string>& argument)
    {
        auto viewer = std::make_unique<Viewer>();
        if (!StartViewer(viewer->state, viewer->window, argument)) return nullptr;
        if (!QTest::qWaitForWindowActive(&viewer->window)) return nullptr;
        return viewer;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        dir_ = std::make_unique<ss4::test::TempDir>();
        folder_ = dir_->path().native() + "/browse/";
        std::filesystem::create_directories(folder_);
        screens_ = {{"a.ss4", ss4::MakeTestCard()},        {"B.SS4", ss4::MakePhotoLike(1)},
                    {"shot2.ss4", ss4::MakePhotoLike(2)},  {"shot10.ss4", ss4::MakeNoise(1)},
                    {".hidden.ss4", ss4::MakePhotoLike(5)}, {"notes.txt", std::vector<std::uint8_t>(30000, 'x')},
                    {"short.ss4", std::vector<std::uint8_t>(ss4::MIN_SCREEN_FILE_SIZE - 1, 0)}};
        for (const auto& [name, bytes] : screens_) ss4::test::WriteBytes(At(name), bytes);
    }

    void keys_data()
    {
        QTest::addColumn<QString>("start");  // empty: no argument
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<QString>("shown");  // the file on the canvas afterwards
        QTest::addColumn<QString>("tried");  // the file last tried
        QTest::addColumn<int>("messages");   // "wrong size" boxes
        const int none = Qt::NoModifier;
        QTest::newRow("Right") << "a.ss4" << Keys{{Qt::Key_Right, none}} << "B.SS4" << "B.SS4" << 0;
        QTest::newRow("Page Down") << "a.ss4" << Keys{{Qt::Key_PageDown, none}} << "B.SS4" << "B.SS4" << 0;
        QTest::newRow("Space") << "a.ss4" << Keys{{Qt::Key_Space, none}} << "B.SS4" << "B.SS4" << 0;
        QTest::newRow("Left") << "B.SS4" << Keys{{Qt::Key_Left, none}} << "a.ss4" << "a.ss4" << 0;
        QTest::newRow("Page Up") << "B.SS4" << Keys{{Qt::Key_PageUp, none}} << "a.ss4" << "a.ss4" << 0;
        QTest::newRow("Backspace") << "B.SS4" << Keys{{Qt::Key_Backspace, none}} << "a.ss4" << "a.ss4" << 0;
        QTest::newRow("Home") << "shot10.ss4" << Keys{{Qt::Key_Home, none}} << "a.ss4" << "a.ss4" << 0;
        QTest::newRow("End") << "a.ss4" << Keys{{Qt::Key_End, none}} << "shot10.ss4" << "shot10.ss4" << 0;
        QTest::newRow("shot2 before shot10") << "shot2.ss4" << Keys{{Qt::Key_Right, none}} << "shot10.ss4"
                                             << "shot10.ss4" << 0;
        QTest::newRow("no wrap at the end") << "shot10.ss4" << Keys{{Qt::Key_Right, none}} << "shot10.ss4"
                                            << "shot10.ss4" << 0;
        QTest::newRow("no wrap at the start") << "a.ss4" << Keys{{Qt::Key_Left, none}} << "a.ss4" << "a.ss4" << 0;
        QTest::newRow("Home on the first") << "a.ss4" << Keys{{Qt::Key_Home, none}} << "a.ss4" << "a.ss4" << 0;
        QTest::newRow("onto the wrong size") << "B.SS4" << Keys{{Qt::Key_Right, none}} << "B.SS4" << "short.ss4" << 1;
        QTest::newRow("on past the wrong size") << "B.SS4" << Keys{{Qt::Key_Right, none}, {Qt::Key_Right, none}}
                                                << "shot2.ss4" << "shot2.ss4" << 1;
        QTest::newRow("back past the wrong size") << "shot2.ss4" << Keys{{Qt::Key_Left, none}, {Qt::Key_Left, none}}
                                                  << "B.SS4" << "B.SS4" << 1;
        QTest::newRow("from a hidden file") << ".hidden.ss4" << Keys{{Qt::Key_Right, none}} << "a.ss4" << "a.ss4" << 0;
        QTest::newRow("from a file not listed") << "notes.txt" << Keys{{Qt::Key_Left, none}} << "B.SS4" << "B.SS4"
                                                << 0;
        QTest::newRow("from a failed start") << "missing.ss4" << Keys{{Qt::Key_Left, none}} << "B.SS4" << "B.SS4"
                                             << 0;
        QTest::newRow("all the way") << "a.ss4"
                                     << Keys{{Qt::Key_End, none}, {Qt::Key_Left, none}, {Qt::Key_Home, none}}
                                     << "a.ss4" << "a.ss4" << 0;
        for (const auto& [name, key, modifiers] :
             {std::tuple{"Ctrl+Right", Qt::Key_Right, int(Qt::ControlModifier)},
              std::tuple{"Shift+Space", Qt::Key_Space, int(Qt::ShiftModifier)},
              std::tuple{"Alt+Left", Qt::Key_Left, int(Qt::AltModifier)},
              std::tuple{"Ctrl+End", Qt::Key_End, int(Qt::ControlModifier)},
              std::tuple{"Shift+Page Down", Qt::Key_PageDown, int(Qt::ShiftModifier)}})
            QTest::newRow(name) << "B.SS4" << Keys{{key, modifiers}} << "B.SS4" << "B.SS4" << 0;
        QTest::newRow("nothing tried") << "" << Keys{{Qt::Key_Right, none}, {Qt::Key_End, none}} << "" << "" << 0;
    }
    void keys()
    {
        QFETCH(QString, start);
        QFETCH(Keys, keys);
        QFETCH(QString, shown);
        QFETCH(QString, tried);
        QFETCH(int, messages);
        auto viewer = Start(start.isEmpty() ? std::nullopt : std::optional<std::string>(At(start.toStdString())));
        QVERIFY(viewer);
        TestWindow& w = viewer->window;
        const int messagesAtStart = static_cast<int>(w.messages.size());
        for (const Key& key : keys) {
            QTest::keyClick(&w, static_cast<Qt::Key>(key.key), Qt::KeyboardModifiers(key.modifiers));
            // The step runs once the events waiting before it are handled.
            QCoreApplication::sendPostedEvents();
        }
        QCOMPARE(static_cast<int>(w.messages.size()) - messagesAtStart, messages);
        for (const QString& message : w.messages) QCOMPARE(message, QString("File error! / wrong size"));
        QCOMPARE(viewer->state.triedFile, tried.isEmpty() ? std::string() : At(tried.toStdString()));
        if (shown.isEmpty()) {
            QVERIFY(viewer->state.currentFile.empty());
            QCOMPARE(w.picturesShown, 0);
            return;
        }
        // A failed step leaves the canvas as it was and nothing loaded.
        QCOMPARE(viewer->state.currentFile, shown == tried ? At(shown.toStdString()) : std::string());
        QCOMPARE(w.canvas()->Content(), RenderedImage(screens_.at(shown.toStdString()), 2));
    }

    void folderReadAfreshAtEachStep()
    {
        auto viewer = Start(At("a.ss4"));
        QVERIFY(viewer);
        ss4::test::WriteBytes(At("aa.ss4"), ss4::MakePhotoLike(9));
        QTest::keyClick(&viewer->window, Qt::Key_Right);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(viewer->state.currentFile, At("aa.ss4"));
        // The shown file removed: the step goes on from its name.
        std::filesystem::remove(At("aa.ss4"));
        QTest::keyClick(&viewer->window, Qt::Key_Right);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(viewer->state.currentFile, At("B.SS4"));
        QVERIFY(viewer->window.messages.isEmpty());
    }

    // A relative start keeps its form: the neighbour is named from the same folder text.
    void relativePathLeafs()
    {
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(QString::fromStdString(dir_->path().native())));
        auto viewer = Start(std::string("browse/a.ss4"));
        QVERIFY(viewer);
        QTest::keyClick(&viewer->window, Qt::Key_Right);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(viewer->state.currentFile, std::string("browse/B.SS4"));
        QDir::setCurrent(previous);
    }

    // A held key's repeats that arrive while a step waits replace it: one step, one
    // message box at most, however many repeats came.
    void heldKeyDoesNotQueueSteps()
    {
        auto viewer = Start(At("B.SS4"));
        QVERIFY(viewer);
        TestWindow& w = viewer->window;
        const int shown = w.picturesShown;
        Press(w, Qt::Key_Right, Qt::NoModifier);
        for (int i = 0; i < 50; ++i) Press(w, Qt::Key_Right, Qt::NoModifier, true);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(w.messages, QStringList{"File error! / wrong size"});
        QCOMPARE(viewer->state.triedFile, At("short.ss4"));
        for (int i = 0; i < 50; ++i) Press(w, Qt::Key_Right, Qt::NoModifier, true);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(viewer->state.currentFile, At("shot2.ss4"));
        QCOMPARE(w.picturesShown - shown, 1);
        QCOMPARE(w.messages.size(), 1);
        // The last key pressed is the one carried out.
        Press(w, Qt::Key_Right, Qt::NoModifier);
        Press(w, Qt::Key_Home, Qt::NoModifier);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(viewer->state.currentFile, At("a.ss4"));
    }

    void copy_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("copies");
        QTest::newRow("x2") << "a.ss4" << 2 << int(Qt::ControlModifier) << true;
        QTest::newRow("x1") << "a.ss4" << 1 << int(Qt::ControlModifier) << true;
        QTest::newRow("nothing loaded") << "" << 2 << int(Qt::ControlModifier) << false;
        QTest::newRow("after a failed load") << "short.ss4" << 2 << int(Qt::ControlModifier) << false;
        QTest::newRow("Ctrl+Shift+C") << "a.ss4" << 2 << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
        QTest::newRow("C alone") << "a.ss4" << 2 << int(Qt::NoModifier) << false;
    }
    void copy()
    {
        QFETCH(QString, start);
        QFETCH(int, zoom);
        QFETCH(int, modifiers);
        QFETCH(bool, copies);
        QGuiApplication::clipboard()->setText("before");
        auto viewer = Start(start.isEmpty() ? std::nullopt : std::optional<std::string>(At(start.toStdString())));
        QVERIFY(viewer);
        if (zoom == 1) viewer->window.Dispatch(MenuZoom1);
        QTest::keyClick(&viewer->window, Qt::Key_C, Qt::KeyboardModifiers(modifiers));
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data != nullptr);
        if (!copies) {
            QVERIFY(!data->hasImage());
            QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
            return;
        }
        QVERIFY(data->hasImage());
        const QImage image = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB888);
        QCOMPARE(image, RenderedImage(screens_.at(start.toStdString()), zoom));
    }

    // Ctrl with the physical O, S and C keys of a layout without Latin letters: what X
    // delivers under a Russian layout alone (the key code is the Linux code plus 8).
    void physicalKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<uint>("scanCode");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("command");
        const int ctrl = Qt::ControlModifier, ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        QTest::newRow("Ctrl+Cyrillic shcha is Ctrl+O") << 0x0429 << 32u << ctrl << "open";
        QTest::newRow("Ctrl+Cyrillic yeru is Ctrl+S") << 0x042B << 39u << ctrl << "save";
        QTest::newRow("Ctrl+Cyrillic es is Ctrl+C") << 0x0421 << 54u << ctrl << "copy";
        QTest::newRow("Ctrl+Shift+Cyrillic shcha") << 0x0429 << 32u << ctrlShift << "";
        QTest::newRow("Ctrl+Shift+Cyrillic yeru") << 0x042B << 39u << ctrlShift << "";
        QTest::newRow("Cyrillic shcha alone") << 0x0429 << 32u << int(Qt::NoModifier) << "";
        QTest::newRow("a Latin layout's own O wins") << int(Qt::Key_O) << 39u << ctrl << "open";
    }
    void physicalKeys()
    {
        QFETCH(int, key);
        QFETCH(uint, scanCode);
        QFETCH(int, modifiers);
        QFETCH(QString, command);
        QGuiApplication::clipboard()->clear();
        auto viewer = Start(At("a.ss4"));
        QVERIFY(viewer);
        TestWindow& w = viewer->window;
        Press(w, key, modifiers, false, scanCode);
        QCOMPARE(w.openRequests.size(), std::size_t{command == "open"});
        QCOMPARE(w.saveRequests.size(), std::size_t{command == "save"});
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(data != nullptr && data->hasImage(), command == "copy");
    }

    void reload_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("zoom");
        QTest::newRow("in place") << "in place" << 2;
        QTest::newRow("in place at x1") << "in place" << 1;
        QTest::newRow("by rename") << "rename" << 2;
        QTest::newRow("by rename at x1") << "rename" << 1;
        QTest::newRow("burst of writes") << "burst" << 2;
    }
    void reload()
    {
        QFETCH(QString, how);
        QFETCH(int, zoom);
        const std::string file = At("followed.ss4");
        const auto first = ss4::MakeTestCard(), second = ss4::MakePhotoLike(7), third = ss4::MakeNoise(3);
        ss4::test::WriteBytes(file, first);
        auto viewer = Start(file);
        QVERIFY(viewer);
        TestWindow& w = viewer->window;
        if (zoom == 1) w.Dispatch(MenuZoom1);
        const int shown = w.picturesShown;
        const auto change = [&](const std::vector<std::uint8_t>& bytes) {
            if (how == "in place") {
                Overwrite(file, bytes);
            } else if (how == "rename") {
                ss4::test::WriteBytes(file + ".tmp", bytes);
                std::filesystem::rename(file + ".tmp", file);
            } else {
                // No event is handled between these writes, as with a tool writing fast.
                for (int i = 0; i < 20; ++i) Overwrite(file, i % 2 ? third : first);
                Overwrite(file, bytes);
            }
        };
        change(second);
        QTRY_COMPARE_WITH_TIMEOUT(w.canvas()->Content(), RenderedImage(second, zoom), 5000);
        QCOMPARE(viewer->state.zoom, zoom);
        QCOMPARE(viewer->state.currentFile, file);
        QVERIFY(viewer->state.screenData && *viewer->state.screenData == second);
        // The change's events were all queued before the event loop ran, so the follower
        // read them at once, before it reported; with nothing waiting after the report,
        // no second one can come of them.
        QVERIFY(!w.Follower().Waiting());
        QCOMPARE(w.picturesShown - shown, 1);
        // Still followed after the first change, also when it replaced the file.
        change(third);
        QTRY_COMPARE_WITH_TIMEOUT(w.canvas()->Content(), RenderedImage(third, zoom), 5000);
        QVERIFY(w.messages.isEmpty());
        std::filesystem::remove(file);
    }

    void failedReloadKeepsThePictureAndRetries_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("removed") << "removed";
    }
    void failedReloadKeepsThePictureAndRetries()
    {
        QFETCH(QString, how);
        const std::string file = At("half.ss4");
        const auto first = ss4::MakeTestCard(), second = ss4::MakePhotoLike(8);
        ss4::test::WriteBytes(file, first);
        auto viewer = Start(file);
        QVERIFY(viewer);
        TestWindow& w = viewer->window;
        const int shown = w.picturesShown;
        // Connected after the window, so it hears the report once the reload has been tried.
        QSignalSpy reported(&w.Follower(), &FileFollower::changed);
        if (how == "truncated") {
            // A writer half-way: the new bytes cut short of a whole screen.
            Overwrite(file, std::vector<std::uint8_t>(second.begin(), second.begin() + 1000));
        } else {
            std::filesystem::remove(file);
        }
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 10000);
        QVERIFY(!w.Follower().Waiting());
        QVERIFY(w.messages.isEmpty());
        QCOMPARE(w.picturesShown, shown);
        QCOMPARE(w.canvas()->Content(), RenderedImage(first, 2));
        QCOMPARE(viewer->state.currentFile, file);
        QVERIFY(viewer->state.screenData && *viewer->state.screenData == first);
        if (how == "truncated") Overwrite(file, second);
        else ss4::test::WriteBytes(file, second);
        QTRY_COMPARE_WITH_TIMEOUT(w.canvas()->Content(), RenderedImage(second, 2), 5000);
        QVERIFY(w.messages.isEmpty());
        std::filesystem::remove(file);
    }

    // No command runs under a dialog or message box: a change waits until it closes.
    void changeWaitsForAnOpenMessageBox()
    {
        const std::string file = At("boxed.ss4");
        const auto first = ss4::MakeTestCard(), second = ss4::MakePhotoLike(4);
        ss4::test::WriteBytes(file, first);
        auto viewer = Start(file);
        QVERIFY(viewer);
        TestWindow& w = viewer->window;
        const int shown = w.picturesShown;
        int shownUnderTheBox = -1;
        const auto closeTheBox = [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
        };
        // The file changes once the box is up. The follower's report, heard after the
        // window has put the reload off, is what closes it; a deadline closes it should
        // no report come, and the test then fails.
        QTimer::singleShot(0, [&] { Overwrite(file, second); });
        const QMetaObject::Connection underTheBox = connect(&w.Follower(), &FileFollower::changed, this, [&] {
            if (shownUnderTheBox >= 0) return;
            shownUnderTheBox = w.picturesShown;
            closeTheBox();
        });
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, this, closeTheBox);
        deadline.start(10000);
        w.MainWindow::ShowMessage("File error!", "wrong size");
        disconnect(underTheBox);
        deadline.stop();
        QCOMPARE(shownUnderTheBox, shown);
        QTRY_COMPARE_WITH_TIMEOUT(w.canvas()->Content(), RenderedImage(second, 2), 5000);
        std::filesystem::remove(file);
    }

    void onlyTheShownFileIsFollowed()
    {
        const std::string old = At("old.ss4"), other = At("other.ss4");
        ss4::test::WriteBytes(old, ss4::MakeTestCard());
        ss4::test::WriteBytes(other, ss4::MakePhotoLike(3));
        auto viewer = Start(old);
        QVERIFY(viewer);
        TestWindow& w = viewer->window;
        LoadScreen(viewer->state, w, other);
        const int shown = w.picturesShown;
        // The old file changes, and files beside the shown one come and go.
        QVERIFY(ChangeSeen(QString::fromStdString(folder_), [&] {
            Overwrite(old, ss4::MakeNoise(4));
            ss4::test::WriteBytes(At("new.ss4"), ss4::MakeNoise(5));
            std::filesystem::rename(At("new.ss4"), At("newer.ss4"));
            std::filesystem::remove(At("newer.ss4"));
        }));
        QVERIFY(!w.Follower().Waiting());
        QCOMPARE(w.picturesShown, shown);
        QCOMPARE(w.canvas()->Content(), RenderedImage(ss4::MakePhotoLike(3), 2));
        // A failed load follows nothing.
        LoadScreen(viewer->state, w, At("short.ss4"));
        QVERIFY(w.Follower().File().isEmpty());
        QVERIFY(ChangeSeen(QString::fromStdString(other), [&] { Overwrite(other, ss4::MakeNoise(6)); }));
        QVERIFY(!w.Follower().Waiting());
        QCOMPARE(w.picturesShown, shown);
        std::filesystem::remove(old);
        std::filesystem::remove(other);
    }
};

QTEST_MAIN(BrowseTest)
#include "browse_test.moc"
