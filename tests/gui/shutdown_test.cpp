// Every way of ending the viewer ends the whole program with exit code 0. Each case
// runs the real start-up and event loop in a child process of its own, since a quit
// ends every later event loop of a process.
#include <QApplication>
#include <QMenuBar>
#include <QTimer>
#include <QtTest>
#include <unistd.h>

#include "tests/support/child.h"
#include "tests/support/png_inspect.h"
#include "tools/sample_screens.h"
#include "viewer/app.h"
#include "viewer/main_window.h"

using namespace ss4view;

namespace {

constexpr int NEVER_ENDED = 77;

MainWindow* FindMainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<MainWindow*>(widget);
        if (window != nullptr && window->isVisible()) return window;
    }
    return nullptr;
}

int RunAndEnd(const QString& how, const std::optional<std::string>& argument)
{
    int argc = 1;
    char name[] = "ss4view";
    char* argv[] = {name, nullptr};
    PrepareApplication();
    QApplication app(argc, argv);
    IdentifyApplication(app);
    // A viewer that never ends fails the case instead of hanging the test.
    QTimer::singleShot(60000, [] { _exit(NEVER_ENDED); });
    QTimer::singleShot(0, [how] {
        MainWindow* window = FindMainWindow();
        if (window == nullptr) _exit(NEVER_ENDED - 1);
        if (how == "close button") {
            window->close();
        } else if (how == "File > Quit") {
            window->MenuItem(MenuQuit)->trigger();
        } else if (how == "Esc") {
            if (!QTest::qWaitForWindowActive(window)) _exit(NEVER_ENDED - 2);
            QTest::keyClick(window, Qt::Key_Escape);
        }
    });
    return RunViewer(app, argument);
}

}  // namespace

class ShutdownTest : public QObject {
    Q_OBJECT

private slots:
    void exitsWithZero_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("close button") << "close button" << false;
        QTest::newRow("close button, loaded") << "close button" << true;
        QTest::newRow("File > Quit") << "File > Quit" << false;
        QTest::newRow("Esc") << "Esc" << false;
        QTest::newRow("Esc, loaded") << "Esc" << true;
    }
    void exitsWithZero()
    {
        QFETCH(QString, how);
        QFETCH(bool, loaded);
        ss4::test::TempDir dir;
        std::optional<std::string> argument;
        if (loaded) {
            ss4::test::WriteBytes(dir / "card.ss4", ss4::MakeTestCard());
            argument = (dir / "card.ss4").native();
        }
        QCOMPARE(ss4::test::RunInChild([&] { return RunAndEnd(how, argument); }), 0);
    }
};

QTEST_APPLESS_MAIN(ShutdownTest)
#include "shutdown_test.moc"
