// Leafing through a folder of screens by holding a key down, in a real X server: the
// server's own key repeat drives the real window, and the program reports how the
// viewer kept up. Run through bench/leaf-by-key-repeat, which starts the X server.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "tests/support/png_inspect.h"
#include "tools/sample_screens.h"
#include "viewer/app.h"
#include "viewer/commands.h"
#include "viewer/main_window.h"

using namespace ss4view;

namespace {

class MeasuredWindow : public MainWindow {
public:
    using MainWindow::MainWindow;
    QElapsedTimer clock;
    std::vector<qint64> shownAt;  // ms, one per picture shown
    int messages = 0;
    int messagesOpen = 0, mostMessagesOpen = 0;
    int presses = 0, leftPresses = 0;

    void ShowPicture(const ss4::Picture& picture) override
    {
        MainWindow::ShowPicture(picture);
        shownAt.push_back(clock.elapsed());
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (clock.isValid() && event->key() == Qt::Key_Right) ++presses;
        if (clock.isValid() && event->key() == Qt::Key_Left) ++leftPresses;
        MainWindow::keyPressEvent(event);
    }
    void ShowMessage(std::string_view title, std::string_view text) override
    {
        ++messages;
        mostMessagesOpen = std::max(mostMessagesOpen, ++messagesOpen);
        // Closed after a second while the key is still held, as a user would.
        QTimer::singleShot(1000, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
        });
        MainWindow::ShowMessage(title, text);
        --messagesOpen;
    }
};

void Xdotool(const QStringList& arguments) { QProcess::execute("xdotool", arguments); }

double Median(std::vector<qint64> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return static_cast<double>(values[values.size() / 2]);
}

}  // namespace

int main(int argc, char** argv)
{
    PrepareApplication();
    QApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 30;  // repeats a second
    // Files made longer (sparse, so no disk is used) make each step slow, as a slow
    // disk would: the viewer reads a file whole.
    const long megabytes = argc > 3 ? std::atol(argv[3]) : 0;

    ss4::test::TempDir dir;
    const std::vector<std::vector<std::uint8_t>> pictures{ss4::MakeTestCard(), ss4::MakePhotoLike(2),
                                                          ss4::MakeNoise(3)};
    char name[32];
    for (int i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "frame%d.ss4", i + 1);
        // One file of the wrong size half-way: its message box must not multiply.
        if (i == files / 2) ss4::test::WriteBytes(dir / name, std::vector<std::uint8_t>(100, 0));
        else ss4::test::WriteBytes(dir / name, pictures[static_cast<std::size_t>(i) % pictures.size()]);
        if (megabytes > 0 && i != files / 2) std::filesystem::resize_file(dir / name, megabytes << 20);
    }
    const std::string first = (dir / "frame1.ss4").native();
    std::snprintf(name, sizeof name, "frame%d.ss4", files);
    const std::string last = (dir / name).native();

    ViewerState state;
    MeasuredWindow window(state);
    if (!StartViewer(state, window, first)) return 1;
    QProcess::execute("xset", {"r", "rate", "250", QString::number(rate)});

    // The event loop's longest pause while the key is held: what a user feels as a freeze.
    qint64 lastTick = -1, longestGap = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = window.clock.elapsed();
        if (lastTick >= 0) longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });

    // Right is held until the last file; then Left for two seconds, to see how far the
    // viewer goes on after the key is let go.
    qint64 pressedAt = 0, reachedAt = -1;
    bool reachedLast = false;
    std::size_t shownAtRelease = 0, shownAtLeft = 0;
    QTimer::singleShot(1000, [&] {
        window.activateWindow();
        window.clock.start();
        window.shownAt.clear();
        ticker.start();
        pressedAt = window.clock.elapsed();
        Xdotool({"keydown", "Right"});
    });
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window.clock.isValid() || reachedAt >= 0) return;
        if (state.currentFile == last || window.clock.elapsed() > 600000) {
            reachedAt = window.clock.elapsed();
            reachedLast = state.currentFile == last;
            Xdotool({"keyup", "Right"});
            shownAtLeft = window.shownAt.size();
            Xdotool({"keydown", "Left"});
            QTimer::singleShot(2000, [&] {
                Xdotool({"keyup", "Left"});
                shownAtRelease = window.shownAt.size();
                QTimer::singleShot(2000, &app, &QCoreApplication::quit);
            });
        }
    });
    poll.start();
    app.exec();

    std::vector<qint64> gaps;
    for (std::size_t i = 1; i < shownAtLeft; ++i) gaps.push_back(window.shownAt[i] - window.shownAt[i - 1]);
    const double seconds = static_cast<double>(reachedAt - pressedAt) / 1000.0;
    std::printf("files %d of %ld MB, key repeat %d a second (after 250 ms), one of the wrong size half-way\n", files,
                megabytes, rate);
    std::printf("reached the last file: %s, after %.1f s holding Right\n", reachedLast ? "yes" : "no",
                seconds);
    std::printf("pictures shown %zu, %.1f a second; median interval %.0f ms (the repeat interval is %.0f ms)\n",
                shownAtLeft, static_cast<double>(shownAtLeft) / seconds,
                Median(gaps), 1000.0 / rate);
    std::printf("key presses that reached the window %d, %.1f a second (the rest went to the message box)\n",
                window.presses, window.presses / seconds);
    std::printf("message boxes %d, at most %d open at once\n", window.messages, window.mostMessagesOpen);
    std::printf("longest pause of the event loop %lld ms (the message box's second excluded: it runs its own loop)\n",
                static_cast<long long>(longestGap));
    std::printf("then Left held 2 s: %zu pictures, and %zu more after it was released\n",
                shownAtRelease - shownAtLeft, window.shownAt.size() - shownAtRelease);
    std::printf("longest step (between two pictures, the message box's second included) %lld ms\n",
                gaps.empty() ? 0LL : static_cast<long long>(*std::max_element(gaps.begin(), gaps.end())));
    std::printf("Left presses that reached the window %d\n", window.leftPresses);
    return 0;
}
