// The viewer's window and commands on the offscreen platform, with the dialogs
// answered from a script.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QMimeData>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "gui_support.h"
#include "tests/support/foreign_pictures.h"
#include "tests/support/png_inspect.h"
#include "tools/sample_screens.h"
#include "viewer/app.h"
#include "viewer/commands.h"

using namespace ss4view;
using ss4view::test::ImageOf;
using ss4view::test::RenderedImage;
using ss4view::test::TestWindow;
using ss4view::test::Viewer;
using ss4view::test::WhiteImage;

namespace {

std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Sends a drag over target and, when it is accepted, the drop; returns whether the
// drop was taken with the copy action.
bool DragAndDrop(QWidget* target, const QList<QUrl>& urls, const QString& text, Qt::DropActions actions)
{
    QMimeData data;
    if (!urls.isEmpty()) data.setUrls(urls);
    if (!text.isEmpty()) data.setText(text);
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted() || enter.dropAction() != Qt::CopyAction) return false;
    QDragMoveEvent move(at.toPoint(), actions, &data, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(target, &move);
    if (!move.isAccepted() || move.dropAction() != Qt::CopyAction) return false;
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

// Calls act with the modal widget of type T as soon as one is open: a modal dialog runs
// its own event loop, so the test acts from inside it.
template <typename T, typename Act>
void WhenModal(Act act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* widget = qobject_cast<T*>(top);
            if (widget != nullptr && widget->isVisible() && widget->isModal()) {
                timer->stop();
                timer->deleteLater();
                act(widget);
                return;
            }
        }
    });
    timer->start();
}

}  // namespace

class ViewerGuiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ss4::test::TempDir> dir_;
    QString cwd_;
    QString previousCwd_;
    std::vector<std::uint8_t> testCard_;
    std::vector<std::uint8_t> photo_;

    QString At(const QString& name) const { return cwd_ + '/' + name; }
    void Write(const QString& name, const std::vector<std::uint8_t>& bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(Native(At(name))).parent_path());
        ss4::test::WriteBytes(Native(At(name)), bytes);
    }
    std::unique_ptr<Viewer> Start(const std::optional<std::string>& argument)
    {
        auto viewer = std::make_unique<Viewer>();
        if (!StartViewer(viewer->state, viewer->window, argument)) return nullptr;
        return viewer;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        dir_ = std::make_unique<ss4::test::TempDir>();
        cwd_ = QFile::decodeName(QByteArray::fromStdString(dir_->path().native()));
        previousCwd_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd_));
        testCard_ = ss4::MakeTestCard();
        photo_ = ss4::MakePhotoLike(3);
        Write("testcard.ss4", testCard_);
        Write("photo.ss4", photo_);
        Write("pics/title.ss4", testCard_);
        Write("pics/SHOUT.SS4", photo_);
        Write("pics/noext", testCard_);
        Write("pics/short.bin", std::vector<std::uint8_t>(ss4::MIN_SCREEN_FILE_SIZE - 1, 0));
        Write("pics/notes.txt", std::vector<std::uint8_t>(10, 'x'));
        // The viewer shows any file of a screen's size, whatever its first bytes.
        Write("foreign/picture.ss4", ss4::test::ForeignBytes(ss4::test::ForeignPictures().front(), ss4::MIN_SCREEN_FILE_SIZE));
    }
    void cleanupTestCase() { QDir::setCurrent(previousCwd_); }

    void menus_data()
    {
        QTest::addColumn<int>("menu");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("checked");
        QTest::newRow("Open") << 0 << 0 << "Open...\tCtrl+O" << int(MenuOpen) << false;
        QTest::newRow("Save") << 0 << 1 << "Save..\tCtrl+S" << int(MenuSave) << false;
        QTest::newRow("separator") << 0 << 2 << "" << -1 << false;
        QTest::newRow("Quit") << 0 << 3 << "Quit\tEsc" << int(MenuQuit) << false;
        QTest::newRow("x1") << 1 << 0 << "x1" << int(MenuZoom1) << false;
        QTest::newRow("x2") << 1 << 1 << "x2" << int(MenuZoom2) << true;
    }
    void menus()
    {
        QFETCH(int, menu);
        QFETCH(int, position);
        QFETCH(QString, text);
        QFETCH(int, id);
        QFETCH(bool, checked);
        auto viewer = Start(std::nullopt);
        QVERIFY(viewer);
        const QList<QAction*> menus = viewer->window.menuBar()->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->text(), QString("File"));
        QCOMPARE(menus[1]->text(), QString("View"));
        const QList<QAction*> items = menus[menu]->menu()->actions();
        QCOMPARE(items.size(), menu == 0 ? 4 : 2);
        QAction* item = items[position];
        QCOMPARE(item->isSeparator(), id < 0);
        if (id < 0) return;
        QCOMPARE(item->text(), text);
        QCOMPARE(item->data().toInt(), id);
        QCOMPARE(viewer->window.MenuItem(id), item);
        QCOMPARE(item->isChecked(), checked);
        QVERIFY(item->icon().isNull());
    }

    void window()
    {
        auto viewer = Start(std::nullopt);
        QVERIFY(viewer);
        MainWindow& w = viewer->window;
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QString("Tarn mode 4 viewer"));
        QVERIFY(!w.windowIcon().isNull());
        QCOMPARE(w.windowIcon().availableSizes().value(0), QSize(32, 32));
        // Below the menu bar exactly 512x384, whatever the menu bar's height.
        QCOMPARE(w.area()->geometry(), QRect(0, w.menuBar()->height(), 512, 384));
        QCOMPARE(w.size(), QSize(512, w.menuBar()->height() + 384));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
        Canvas* canvas = w.canvas();
        QCOMPARE(canvas->parentWidget(), w.area());
        QCOMPARE(canvas->geometry(), QRect(0, 0, 512, 384));
        QCOMPARE(canvas->focusPolicy(), Qt::NoFocus);
        QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(canvas->acceptDrops());
        QVERIFY(!w.acceptDrops());
        QVERIFY(!w.area()->acceptDrops());
        QCOMPARE(canvas->Content(), WhiteImage(512, 384));
        QCOMPARE(canvas->grab().toImage().convertToFormat(QImage::Format_RGB888), WhiteImage(512, 384));
        // Minimising works, and the window comes back the same size.
        w.showMinimized();
        QTRY_VERIFY(w.isMinimized());
        w.showNormal();
        QTRY_VERIFY(!w.isMinimized());
        QCOMPARE(w.size(), QSize(512, w.menuBar()->height() + 384));
    }

    void startUp_data()
    {
        QTest::addColumn<bool>("hasArgument");
        QTest::addColumn<QByteArray>("argument");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<QString>("message");
        QTest::newRow("no argument") << false << QByteArray() << false << "";
        QTest::newRow("valid file, absolute") << true << QFile::encodeName(At("testcard.ss4")) << true << "";
        QTest::newRow("valid file, relative") << true << QByteArray("pics/title.ss4") << true << "";
        QTest::newRow("missing file") << true << QByteArray("missing.ss4") << false << "File error! / wrong size";
        QTest::newRow("empty argument") << true << QByteArray() << false << "File error! / wrong size";
        QTest::newRow("too short") << true << QByteArray("pics/short.bin") << false << "File error! / wrong size";
        QTest::newRow("folder") << true << QByteArray("pics") << false << "File error! / wrong size";
    }
    void startUp()
    {
        QFETCH(bool, hasArgument);
        QFETCH(QByteArray, argument);
        QFETCH(bool, loads);
        QFETCH(QString, message);
        auto viewer = Start(hasArgument ? std::optional<std::string>(argument.toStdString()) : std::nullopt);
        QVERIFY(viewer);
        const ViewerState& state = viewer->state;
        QCOMPARE(viewer->window.messages, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(state.zoom, 2);
        QVERIFY(viewer->window.MenuItem(MenuZoom2)->isChecked());
        QVERIFY(!viewer->window.MenuItem(MenuZoom1)->isChecked());
        QCOMPARE(state.openPatternIndex, 0);
        // The first open dialog starts in the current folder, not in the file's.
        QCOMPARE(QString::fromStdString(state.lastDirectory), cwd_ + '/');
        QCOMPARE(state.machinePalette, ss4::MACHINE_PALETTE);
        QCOMPARE(state.picture.width, 512);
        QCOMPARE(state.picture.height, 384);
        if (loads) {
            QCOMPARE(QByteArray::fromStdString(state.currentFile), argument);
            const auto bytes = ss4::test::ReadBytes(argument.toStdString());
            QCOMPARE(state.screenSize, static_cast<std::int64_t>(bytes.size()));
            QVERIFY(state.screenData && *state.screenData == bytes);
            QCOMPARE(viewer->window.canvas()->Content(), RenderedImage(bytes, 2));
        } else {
            QVERIFY(state.currentFile.empty());
            QCOMPARE(state.screenSize, std::int64_t{-1});
            QCOMPARE(viewer->window.canvas()->Content(), WhiteImage(512, 384));
            QCOMPARE(viewer->window.picturesShown, 0);
        }
    }

    // Only the first argument can be an option, and only these; after "--" the next
    // argument is the file, and the toolkit is given none.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("request");
        QTest::addColumn<bool>("separated");
        QTest::addColumn<QString>("file");  // after "--"; "(none)" for nothing
        const int show = int(CommandLineRequest::Show), help = int(CommandLineRequest::Help),
                  version = int(CommandLineRequest::Version);
        QTest::newRow("nothing") << QStringList{} << show << false << "(none)";
        QTest::newRow("a file") << QStringList{"title.ss4"} << show << false << "(none)";
        QTest::newRow("--help") << QStringList{"--help"} << help << false << "(none)";
        QTest::newRow("-h") << QStringList{"-h", "title.ss4"} << help << false << "(none)";
        QTest::newRow("--version") << QStringList{"--version"} << version << false << "(none)";
        QTest::newRow("-V") << QStringList{"-V"} << version << false << "(none)";
        QTest::newRow("--help second") << QStringList{"title.ss4", "--help"} << show << false << "(none)";
        QTest::newRow("--helpx") << QStringList{"--helpx"} << show << false << "(none)";
        QTest::newRow("-- -dash.ss4") << QStringList{"--", "-dash.ss4", "more"} << show << true << "-dash.ss4";
        QTest::newRow("-- --help") << QStringList{"--", "--help"} << show << true << "--help";
        QTest::newRow("-- alone") << QStringList{"--"} << show << true << "(none)";
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, request);
        QFETCH(bool, separated);
        QFETCH(QString, file);
        std::vector<std::string> texts{"ss4view"};
        for (const QString& argument : arguments) texts.push_back(argument.toStdString());
        std::vector<const char*> argv;
        for (const std::string& text : texts) argv.push_back(text.c_str());
        argv.push_back(nullptr);
        const CommandLine line = ReadCommandLine(static_cast<int>(texts.size()), argv.data());
        QCOMPARE(int(line.request), request);
        QCOMPARE(line.separated, separated);
        QCOMPARE(line.file ? QString::fromStdString(*line.file) : QString("(none)"), file);
    }

    void unusualNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("spaces") << QByteArray("with  two spaces.ss4");
        QTest::newRow("non-ASCII") << QByteArray("\xc3\xa9t\xc3\xa9 \xe2\x98\x83.ss4");
        QTest::newRow("not UTF-8") << QByteArray("latin1-\xe9\xff.ss4");
        QTest::newRow("line feed") << QByteArray("two\nlines.ss4");
    }
    void unusualNames()
    {
        QFETCH(QByteArray, name);
        const std::string path = dir_->path().native() + "/" + name.toStdString();
        ss4::test::WriteBytes(path, photo_);
        auto viewer = Start(path);
        QVERIFY(viewer);
        QVERIFY(viewer->window.messages.isEmpty());
        QCOMPARE(viewer->state.currentFile, path);
        QCOMPARE(viewer->window.canvas()->Content(), RenderedImage(photo_, 2));
        // The dropped name arrives with the same bytes.
        viewer->state.currentFile.clear();
        QVERIFY(DragAndDrop(viewer->window.canvas(),
                            {QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"))}, {},
                            Qt::CopyAction));
        QTRY_COMPARE(viewer->state.currentFile, path);
        std::filesystem::remove(path);
    }

    void open_data()
    {
        QTest::addColumn<QString>("chosen");  // empty: cancelled
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("folderAfter");
        QTest::addColumn<int>("filterAfter");
        QTest::addColumn<QString>("loadedAfter");
        QTest::newRow("confirmed") << "pics/title.ss4" << 0 << "" << "pics/" << 0 << "pics/title.ss4";
        QTest::newRow("upper-case name") << "pics/SHOUT.SS4" << 0 << "" << "pics/" << 0 << "pics/SHOUT.SS4";
        QTest::newRow("cancelled") << "" << 0 << "" << "" << 0 << "photo.ss4";
        QTest::newRow("all files, no dot") << "pics/noext" << 1 << "" << "pics/" << 1 << "pics/noext";
        QTest::newRow("a PNG as long as a screen")
            << "foreign/picture.ss4" << 0 << "" << "foreign/" << 0 << "foreign/picture.ss4";
        QTest::newRow("all files, wrong size")
            << "pics/short.bin" << 1 << "File error! / wrong size" << "pics/" << 1 << "";
        QTest::newRow("name that does not exist")
            << "pics/nothing.ss4" << 0 << "File error! / wrong size" << "pics/" << 0 << "";
    }
    void open()
    {
        QFETCH(QString, chosen);
        QFETCH(int, filter);
        QFETCH(QString, message);
        QFETCH(QString, folderAfter);
        QFETCH(int, filterAfter);
        QFETCH(QString, loadedAfter);
        auto viewer = Start(Native(At("photo.ss4")));
        QVERIFY(viewer);
        TestWindow& w = viewer->window;
        if (chosen.isEmpty()) w.openAnswers.push_back(std::nullopt);
        else w.openAnswers.push_back(OpenChoice{Native(At(chosen)), filter});
        w.Dispatch(MenuOpen);
        // A second, cancelled dialog shows where the next one starts.
        w.Dispatch(MenuOpen);
        QCOMPARE(w.openRequests.size(), std::size_t{2});
        QCOMPARE(QString::fromStdString(w.openRequests[0].startFolder), cwd_ + '/');
        QCOMPARE(w.openRequests[0].filterIndex, 0);
        QCOMPARE(QString::fromStdString(w.openRequests[1].startFolder), At(folderAfter));
        QCOMPARE(w.openRequests[1].filterIndex, filterAfter);
        QCOMPARE(QString::fromStdString(viewer->state.lastDirectory), At(folderAfter));
        QCOMPARE(viewer->state.openPatternIndex, filterAfter);
        QCOMPARE(w.messages, message.isEmpty() ? QStringList() : QStringList{message});
        if (loadedAfter.isEmpty()) {
            QVERIFY(viewer->state.currentFile.empty());
            QCOMPARE(viewer->state.screenSize, std::int64_t{-1});
            // The canvas goes on showing the last screen drawn.
            QCOMPARE(w.canvas()->Content(), RenderedImage(photo_, 2));
        } else {
            QCOMPARE(QString::fromStdString(viewer->state.currentFile), At(loadedAfter));
            QCOMPARE(w.canvas()->Content(), RenderedImage(ss4::test::ReadBytes(Native(At(loadedAfter))), 2));
        }
    }

    // The real open dialog: its texts, its folder, and what each filter lists.
    void openDialog()
    {
        auto viewer = Start(std::nullopt);
        QVERIFY(viewer);
        QStringList screens, all;
        QString title, preselected, folder;
        QStringList filters;
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            preselected = dialog->selectedNameFilter();
            folder = dialog->directory().absolutePath();
            auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
            auto* list = dialog->findChild<QAbstractItemView*>("listView");
            const auto names = [list] {
                QStringList result;
                const QModelIndex root = list->rootIndex();
                for (int row = 0; row < list->model()->rowCount(root); ++row)
                    result << list->model()->index(row, 0, root).data().toString();
                result.sort();
                return result;
            };
            const QStringList everything{"SHOUT.SS4", "noext", "notes.txt", "short.bin", "title.ss4"};
            (void)QTest::qWaitFor([&] { return names() == everything; }, 10000);
            all = names();
            combo->setCurrentIndex(0);
            emit combo->activated(0);
            (void)QTest::qWaitFor([&] { return names().size() == 2; }, 10000);
            screens = names();
            combo->setCurrentIndex(1);
            emit combo->activated(1);
            (void)QTest::qWaitFor([&] { return names() == everything; }, 10000);
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("noext");
            static_cast<QDialog*>(dialog)->accept();
        });
        const auto choice = viewer->window.MainWindow::ChooseFileToOpen(Native(At("pics/")), 1);
        QCOMPARE(title, QString("Please choose file to load"));
        QCOMPARE(filters, QStringList({"mode 4 (*.ss4)", "All files (*.*)"}));
        QCOMPARE(preselected, QString("All files (*.*)"));
        QCOMPARE(folder, At("pics"));
        QCOMPARE(all, QStringList({"SHOUT.SS4", "noext", "notes.txt", "short.bin", "title.ss4"}));
        QCOMPARE(screens, QStringList({"SHOUT.SS4", "title.ss4"}));
        QVERIFY(choice);
        QCOMPARE(QString::fromStdString(choice->path), At("pics/noext"));
        QCOMPARE(choice->filterIndex, 1);
    }

    // The real save dialog: folder, proposed name, and its question before replacing.
    void saveDialog()
    {
        auto viewer = Start(std::nullopt);
        QVERIFY(viewer);
        Write("pics/exists.png", {1, 2, 3});
        QString title, folder, proposed, question;
        bool stillOpen = false;
        QStringList filters;
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            folder = dialog->directory().absolutePath();
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            proposed = edit->text();
            edit->setText("exists.png");
            WhenModal<QMessageBox>([&](QMessageBox* box) {
                question = box->text();
                box->button(QMessageBox::No)->click();
            });
            static_cast<QDialog*>(dialog)->accept();
            // Refused: the dialog stays open.
            stillOpen = dialog->isVisible();
            dialog->reject();
        });
        const auto chosen = viewer->window.MainWindow::ChooseFileToSave(Native(At("pics/title")));
        QCOMPARE(title, QString("Please choose file to save"));
        QCOMPARE(filters, QStringList({"PNG (*.png)"}));
        QCOMPARE(folder, At("pics"));
        QCOMPARE(proposed, QString("title"));
        QVERIFY2(question.contains("exists.png"), qPrintable(question));
        QVERIFY(stillOpen);
        QVERIFY(!chosen);
        QCOMPARE(ss4::test::ReadBytes(Native(At("pics/exists.png"))), (std::vector<std::uint8_t>{1, 2, 3}));
    }

    // The loader's message boxes and the replace question, as the user sees them.
    void messageBoxes()
    {
        auto viewer = Start(std::nullopt);
        QVERIFY(viewer);
        QString title, text;
        QList<QAbstractButton*> buttons;
        bool noIcon = false, appModal = false;
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            buttons = box->buttons();
            noIcon = box->icon() == QMessageBox::NoIcon;
            appModal = box->windowModality() == Qt::ApplicationModal;
            box->button(QMessageBox::Ok)->click();
        });
        viewer->window.MainWindow::ShowMessage("Memory error", "It happens");
        QCOMPARE(title, QString("Memory error"));
        QCOMPARE(text, QString("It happens"));
        QCOMPARE(buttons.size(), 1);
        QVERIFY(noIcon);
        QVERIFY(appModal);

        for (const bool yes : {true, false}) {
            WhenModal<QMessageBox>([&](QMessageBox* box) {
                title = box->windowTitle();
                text = box->text();
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            });
            QCOMPARE(viewer->window.MainWindow::ConfirmReplace(Native(At("pics/pic.png"))), yes);
            QCOMPARE(title, QString("Please choose file to save"));
            QCOMPARE(text, QString("pic.png already exists.\nDo you want to replace it?"));
        }
    }

    void save_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<QString>("answer");    // empty: cancelled
        QTest::addColumn<QString>("existing");  // a file there before
        QTest::addColumn<bool>("replace");      // the answer to the question
        QTest::addColumn<QString>("written");   // empty: nothing written
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing loaded") << false << 2 << "out/pic" << "" << false << "" << false << "";
        QTest::newRow("cancelled") << true << 2 << "" << "" << false << "" << false << "";
        QTest::newRow("at x2") << true << 2 << "out/title" << "" << false << "out/title.png" << false << "";
        QTest::newRow("at x1") << true << 1 << "out/title" << "" << false << "out/title.png" << false << "";
        QTest::newRow("upper-case PNG") << true << 2 << "out/pic.PNG" << "" << false << "out/pic.PNG" << false << "";
        QTest::newRow("other extension") << true << 2 << "out/pic.jpg" << "" << false << "out/pic.jpg.png" << false
                                         << "";
        QTest::newRow("chosen name exists") << true << 2 << "out/pic.png" << "out/pic.png" << false << "out/pic.png"
                                            << false << "";
        QTest::newRow("completed name exists, replace") << true << 2 << "out/pic" << "out/pic.png" << true
                                                        << "out/pic.png" << true << "";
        QTest::newRow("completed name exists, keep") << true << 2 << "out/pic" << "out/pic.png" << false << ""
                                                     << true << "";
        QTest::newRow("folder missing") << true << 2 << "no/such/folder/pic" << "" << false << "" << false
                                        << "File error! / unable to write";
    }
    void save()
    {
        QFETCH(bool, loaded);
        QFETCH(int, zoom);
        QFETCH(QString, answer);
        QFETCH(QString, existing);
        QFETCH(bool, replace);
        QFETCH(QString, written);
        QFETCH(bool, asked);
        QFETCH(QString, message);
        std::filesystem::remove_all(Native(At("out")));
        std::filesystem::create_directories(Native(At("out")));
        const std::vector<std::uint8_t> old{'o', 'l', 'd'};
        if (!existing.isEmpty()) Write(existing, old);

        auto viewer = Start(loaded ? std::optional<std::string>(Native(At("pics/title.ss4"))) : std::nullopt);
        QVERIFY(viewer);
        TestWindow& w = viewer->window;
        if (zoom == 1) w.Dispatch(MenuZoom1);
        w.saveAnswers.push_back(answer.isEmpty() ? std::nullopt : std::optional<std::string>(Native(At(answer))));
        w.replaceAnswers.push_back(replace);
        w.Dispatch(MenuSave);

        QCOMPARE(w.messages, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(w.replaceRequests.size(), std::size_t{asked});
        if (!loaded) {
            QVERIFY(w.saveRequests.empty());
        } else {
            // The dialog opens in the file's folder proposing its name without ".ss4";
            // the loaded file's name is left as it was.
            QCOMPARE(w.saveRequests, std::vector<std::string>{Native(At("pics/title"))});
            QCOMPARE(viewer->state.currentFile, Native(At("pics/title.ss4")));
        }
        QStringList expectedFiles;
        if (!existing.isEmpty()) expectedFiles << QFileInfo(existing).fileName();
        if (!written.isEmpty() && !expectedFiles.contains(QFileInfo(written).fileName()))
            expectedFiles << QFileInfo(written).fileName();
        expectedFiles.sort();
        QCOMPARE(QDir(At("out")).entryList(QDir::Files | QDir::Hidden, QDir::Name), expectedFiles);
        if (!written.isEmpty()) {
            const ss4::Picture png = ss4::test::DecodePng(ss4::test::ReadBytes(Native(At(written))));
            QCOMPARE(ImageOf(png), RenderedImage(testCard_, zoom));
        } else if (!existing.isEmpty()) {
            QCOMPARE(ss4::test::ReadBytes(Native(At(existing))), old);
        }
    }

    void saveTwiceProposesTheSameName()
    {
        auto viewer = Start(std::string("pics/SHOUT.SS4"));
        QVERIFY(viewer);
        viewer->window.Dispatch(MenuSave);
        viewer->window.Dispatch(MenuSave);
        QCOMPARE(viewer->window.saveRequests, (std::vector<std::string>{"pics/SHOUT", "pics/SHOUT"}));

        Write("pics/double.ss4.ss4", testCard_);
        auto twice = Start(std::string("pics/double.ss4.ss4"));
        QVERIFY(twice);
        twice->window.Dispatch(MenuSave);
        twice->window.Dispatch(MenuSave);
        QCOMPARE(twice->window.saveRequests, (std::vector<std::string>{"pics/double.ss4", "pics/double.ss4"}));
        QCOMPARE(twice->state.currentFile, std::string("pics/double.ss4.ss4"));
    }

    void zoom_data()
    {
        QTest::addColumn<QString>("start");  // "loaded", "empty", "failed": a failed load after a good one
        QTest::addColumn<QList<int>>("commands");
        QTest::newRow("loaded x1") << "loaded" << QList<int>{MenuZoom1};
        QTest::newRow("loaded x1 twice") << "loaded" << QList<int>{MenuZoom1, MenuZoom1};
        QTest::newRow("loaded x1 then x2") << "loaded" << QList<int>{MenuZoom1, MenuZoom2};
        QTest::newRow("loaded x2 again") << "loaded" << QList<int>{MenuZoom2};
        QTest::newRow("empty x1") << "empty" << QList<int>{MenuZoom1};
        QTest::newRow("empty x1 then x2") << "empty" << QList<int>{MenuZoom1, MenuZoom2};
        QTest::newRow("after a failed load x1") << "failed" << QList<int>{MenuZoom1};
        QTest::newRow("after a failed load x1 then x2") << "failed" << QList<int>{MenuZoom1, MenuZoom2};
    }
    void zoom()
    {
        QFETCH(QString, start);
        QFETCH(QList<int>, commands);
        auto viewer = Start(start == "empty" ? std::nullopt : std::optional<std::string>("testcard.ss4"));
        QVERIFY(viewer);
        TestWindow& w = viewer->window;
        if (start == "failed") LoadScreen(viewer->state, w, "missing.ss4");
        // What the canvas should show when nothing is drawn again: its resize rule.
        QImage expected = w.canvas()->Content();
        const int shownBefore = w.picturesShown;
        for (const int command : commands) {
            w.Dispatch(command);
            const int zoom = command == MenuZoom1 ? 1 : 2;
            QCOMPARE(viewer->state.zoom, zoom);
            QCOMPARE(w.MenuItem(MenuZoom1)->isChecked(), zoom == 1);
            QCOMPARE(w.MenuItem(MenuZoom2)->isChecked(), zoom == 2);
            QCOMPARE(viewer->state.picture.width, 256 * zoom);
            QCOMPARE(viewer->state.picture.height, 192 * zoom);
            QCOMPARE(w.canvas()->geometry(), zoom == 1 ? QRect(128, 96, 256, 192) : QRect(0, 0, 512, 384));
            QImage grown = WhiteImage(256 * zoom, 192 * zoom);
            for (int y = 0; y < std::min(grown.height(), expected.height()); ++y)
                for (int x = 0; x < std::min(grown.width(), expected.width()); ++x)
                    grown.setPixelColor(x, y, expected.pixelColor(x, y));
            expected = grown;
            if (start == "loaded") {
                QCOMPARE(w.canvas()->Content(), RenderedImage(testCard_, zoom));
                QCOMPARE(ImageOf(viewer->state.picture), RenderedImage(testCard_, zoom));
            } else {
                QCOMPARE(w.canvas()->Content(), expected);
                QImage black(256 * zoom, 192 * zoom, QImage::Format_RGB888);
                black.fill(Qt::black);
                QCOMPARE(ImageOf(viewer->state.picture), black);
            }
        }
        QCOMPARE(w.picturesShown - shownBefore, start == "loaded" ? static_cast<int>(commands.size()) : 0);
    }

    void canvasResizeRule()
    {
        QWidget parent;
        parent.resize(512, 384);
        Canvas canvas(QRect(0, 0, 512, 384), &parent);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QCOMPARE(canvas.Content(), WhiteImage(512, 384));
        const QImage card = RenderedImage(testCard_, 2);
        canvas.DrawPicture(card);
        QCOMPARE(canvas.grab().toImage().convertToFormat(QImage::Format_RGB888), card);
        // Shrinking keeps the top-left part.
        canvas.Place(QRect(128, 96, 256, 192));
        QCOMPARE(canvas.geometry(), QRect(128, 96, 256, 192));
        QCOMPARE(canvas.Content(), card.copy(0, 0, 256, 192));
        // Growing puts the old content top-left and white elsewhere.
        canvas.Place(QRect(0, 0, 512, 384));
        QImage grown = WhiteImage(512, 384);
        for (int y = 0; y < 192; ++y)
            for (int x = 0; x < 256; ++x) grown.setPixelColor(x, y, card.pixelColor(x, y));
        QCOMPARE(canvas.Content(), grown);
        QCOMPARE(canvas.grab().toImage().convertToFormat(QImage::Format_RGB888), grown);
        // A smaller picture lands top-left, the rest stays.
        const QImage small = RenderedImage(photo_, 1);
        canvas.DrawPicture(small);
        QCOMPARE(canvas.Content().copy(0, 0, 256, 192), small);
        QCOMPARE(canvas.Content().copy(256, 0, 256, 384), grown.copy(256, 0, 256, 384));
    }

    void shortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("command");
        QTest::newRow("Ctrl+O") << int(Qt::Key_O) << int(Qt::ControlModifier) << "open";
        QTest::newRow("Ctrl+S") << int(Qt::Key_S) << int(Qt::ControlModifier) << "save";
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier) << "quit";
        QTest::newRow("Ctrl+Shift+O") << int(Qt::Key_O) << int(Qt::ControlModifier | Qt::ShiftModifier) << "";
        QTest::newRow("Ctrl+Alt+S") << int(Qt::Key_S) << int(Qt::ControlModifier | Qt::AltModifier) << "";
        QTest::newRow("Shift+Esc") << int(Qt::Key_Escape) << int(Qt::ShiftModifier) << "";
        QTest::newRow("Ctrl+Esc") << int(Qt::Key_Escape) << int(Qt::ControlModifier) << "";
        QTest::newRow("O alone") << int(Qt::Key_O) << int(Qt::NoModifier) << "";
        QTest::newRow("Alt+O") << int(Qt::Key_O) << int(Qt::AltModifier) << "";
    }
    void shortcuts()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, command);
        auto viewer = Start(std::string("testcard.ss4"));
        QVERIFY(viewer);
        TestWindow& w = viewer->window;
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(w.openRequests.size(), std::size_t{command == "open"});
        QCOMPARE(w.saveRequests.size(), std::size_t{command == "save"});
        QCOMPARE(w.quitRequests, int{command == "quit"});
    }

    // Whatever state the menus, a dialog or a drop left the window in, its keys reach
    // it: the Escs a state needs first (one to close a menu, one to leave the menu bar's
    // keyboard mode) do not quit, and then Ctrl+S, a leaf key and Esc act. Keys go to the
    // window as the platform sends them, to whichever widget has the focus.
    void windowKeysInEveryState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("escapesFirst");
        QTest::newRow("as started") << "as started" << 0;
        QTest::newRow("Alt tapped") << "Alt tapped" << 1;
        QTest::newRow("menu opened by keyboard") << "menu opened by keyboard" << 2;
        QTest::newRow("zoom chosen by keyboard") << "zoom chosen by keyboard" << 0;
        QTest::newRow("menu opened by mouse") << "menu opened by mouse" << 1;
        QTest::newRow("menu opened by mouse and clicked away") << "menu clicked away" << 0;
        QTest::newRow("zoom chosen by mouse") << "zoom chosen by mouse" << 0;
        QTest::newRow("focus on the menu bar") << "focus on the menu bar" << 0;
        QTest::newRow("after a message box") << "message box" << 0;
        QTest::newRow("after a drop") << "drop" << 0;
    }
    void windowKeysInEveryState()
    {
        QFETCH(QString, state);
        QFETCH(int, escapesFirst);
        Write("keys/a.ss4", photo_);
        Write("keys/b.ss4", testCard_);
        auto viewer = Start(std::string("keys/b.ss4"));
        QVERIFY(viewer);
        TestWindow& w = viewer->window;
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QWindow* window = w.windowHandle();
        QMenuBar* bar = w.menuBar();
        QMenu* file = bar->actions()[0]->menu();
        QMenu* view = bar->actions()[1]->menu();
        const auto press = [window](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(window, key, modifiers);
        };
        const auto click = [](QWidget* widget, const QRect& where) {
            QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, where.center());
        };

        if (state == "Alt tapped") {
            press(Qt::Key_Alt, Qt::AltModifier);
        } else if (state == "menu opened by keyboard") {
            press(Qt::Key_Alt, Qt::AltModifier);
            press(Qt::Key_Down);
            QTRY_VERIFY(file->isVisible());
        } else if (state == "zoom chosen by keyboard") {
            press(Qt::Key_Alt, Qt::AltModifier);
            press(Qt::Key_Right);
            press(Qt::Key_Down);
            QTRY_VERIFY(view->isVisible());
            press(Qt::Key_Return);
            QTRY_COMPARE(viewer->state.zoom, 1);
        } else if (state == "menu opened by mouse" || state == "menu clicked away") {
            click(bar, bar->actionGeometry(bar->actions()[0]));
            QTRY_VERIFY(file->isVisible());
            if (state == "menu clicked away") {
                click(bar, bar->actionGeometry(bar->actions()[0]));
                QTRY_VERIFY(!file->isVisible());
            }
        } else if (state == "zoom chosen by mouse") {
            click(bar, bar->actionGeometry(bar->actions()[1]));
            QTRY_VERIFY(view->isVisible());
            click(view, view->actionGeometry(w.MenuItem(MenuZoom1)));
            QTRY_COMPARE(viewer->state.zoom, 1);
        } else if (state == "focus on the menu bar") {
            bar->setFocus();
        } else if (state == "message box") {
            WhenModal<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
            w.MainWindow::ShowMessage("File error!", "wrong size");
        } else if (state == "drop") {
            QVERIFY(DragAndDrop(w.canvas(), {QUrl::fromLocalFile(At("keys/b.ss4"))}, {}, Qt::CopyAction));
            QTRY_COMPARE(QString::fromStdString(viewer->state.currentFile), At("keys/b.ss4"));
        }

        for (int i = 0; i < escapesFirst; ++i) {
            press(Qt::Key_Escape);
            QVERIFY2(w.quitRequests == 0, qPrintable(QString("Esc %1 quit").arg(i + 1)));
        }
        QVERIFY(!file->isVisible() && !view->isVisible());
        press(Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(w.saveRequests.size(), std::size_t{1});
        press(Qt::Key_Left);
        QTRY_VERIFY(QString::fromStdString(viewer->state.currentFile).endsWith("keys/a.ss4"));
        // The step is carried out from the event queue, behind anything the Escs left there.
        QVERIFY2(w.quitRequests == 0, "an Esc before the last quit later");
        press(Qt::Key_Escape);
        QCOMPARE(w.quitRequests, 1);
    }

    void drop_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("actions");
        QTest::addColumn<bool>("onCanvas");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("message");
        const int copy = Qt::CopyAction, move = Qt::MoveAction, link = Qt::LinkAction;
        QTest::newRow("one file") << QStringList{"testcard.ss4"} << "" << copy << true << true << "";
        QTest::newRow("copy among others") << QStringList{"testcard.ss4"} << "" << (copy | move | link) << true
                                           << true << "";
        QTest::newRow("two files") << QStringList{"testcard.ss4", "pics/title.ss4"} << "" << copy << true << true
                                   << "File error! / wrong size";
        QTest::newRow("move only") << QStringList{"testcard.ss4"} << "" << move << true << false << "";
        QTest::newRow("link only") << QStringList{"testcard.ss4"} << "" << link << true << false << "";
        QTest::newRow("plain text") << QStringList{} << "testcard.ss4" << copy << true << false << "";
        QTest::newRow("beside the canvas at x1") << QStringList{"testcard.ss4"} << "" << copy << false << false << "";
    }
    void drop()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, text);
        QFETCH(int, actions);
        QFETCH(bool, onCanvas);
        QFETCH(bool, accepted);
        QFETCH(QString, message);
        auto viewer = Start(Native(At("photo.ss4")));
        QVERIFY(viewer);
        TestWindow& w = viewer->window;
        if (!onCanvas) w.Dispatch(MenuZoom1);
        const QImage before = w.canvas()->Content();
        QList<QUrl> urls;
        for (const QString& file : files) urls << QUrl::fromLocalFile(At(file));
        QWidget* target = onCanvas ? static_cast<QWidget*>(w.canvas()) : w.area();
        QCOMPARE(DragAndDrop(target, urls, text, Qt::DropActions(actions)), accepted);
        // Nothing is loaded inside the drop itself.
        QCOMPARE(viewer->state.currentFile, Native(At("photo.ss4")));
        QVERIFY(w.messages.isEmpty());
        if (!accepted) {
            // An accepted drop loads from the event queue; a call queued behind the drop
            // has run once whatever it queued has.
            bool passed = false;
            QMetaObject::invokeMethod(&w, [&passed] { passed = true; }, Qt::QueuedConnection);
            QTRY_VERIFY(passed);
            QCOMPARE(viewer->state.currentFile, Native(At("photo.ss4")));
            QVERIFY(w.messages.isEmpty());
            return;
        }
        if (message.isEmpty()) {
            QTRY_COMPARE(QString::fromStdString(viewer->state.currentFile), At(files[0]));
            QCOMPARE(w.canvas()->Content(), RenderedImage(testCard_, 2));
        } else {
            QTRY_COMPARE(w.messages, QStringList{message});
            QVERIFY(viewer->state.currentFile.empty());
            QCOMPARE(viewer->state.screenSize, std::int64_t{-1});
            QCOMPARE(w.canvas()->Content(), before);
        }
    }

    void droppedFilesText()
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile("/a/one.ss4"), QUrl::fromLocalFile("/b/two words.ss4"),
                      QUrl::fromLocalFile("/c/three.ss4")});
        QCOMPARE(Canvas::DroppedFilesText(&data), QByteArray("/a/one.ss4\n/b/two words.ss4\n/c/three.ss4"));
        data.setUrls({QUrl::fromLocalFile("/a/one.ss4"), QUrl("https://example.invalid/x.ss4")});
        QVERIFY(Canvas::DroppedFilesText(&data).isEmpty());
    }
};

QTEST_MAIN(ViewerGuiTest)
#include "viewer_gui_test.moc"
