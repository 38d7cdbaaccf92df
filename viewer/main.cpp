// ss4view: shows a mode 4 screen file and saves it as PNG.
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "tools/command_line.h"
#include "viewer/app.h"

namespace {

constexpr const char* USAGE = "usage: ss4view [FILE.ss4]\n       ss4view -- FILE";

void PrintHelp()
{
    std::printf("%s\n\n"
                "Shows a mode 4 screen file in a window at double size, leafs through its folder\n"
                "and saves what it shows as PNG. Without FILE the picture area starts white.\n"
                "The file shown is followed: when it changes on disk it is shown again.\n\n"
                "  --                 the next argument is the file, even if it starts with -\n"
                "  -h, --help         show this help\n"
                "  -V, --version      show the version\n\n"
                "Keys: Ctrl+O open, Ctrl+S save as PNG, Ctrl+C copy the picture, Esc quit;\n"
                "Right, Page Down or Space the next screen in the folder, Left, Page Up or\n"
                "Backspace the previous, Home the first, End the last.\n\n"
                "Exit status: 0; 1 when no window can be opened: with no display it says\n"
                "\"ss4view: no display: set DISPLAY or run under a desktop\".\n",
                USAGE);
}

// What the toolkit says while it starts, held back: without a display it gives up
// inside the application's constructor after lines of its own about plugins and
// reinstalling, where one line of ours says what to do.
QStringList startupMessages;

void HoldStartupMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        startupMessages.append(message);
        return;
    }
    const bool displayNamed = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // A display that is named but cannot be reached: the toolkit's first words say which.
    if (displayNamed && !startupMessages.isEmpty()) {
        std::fprintf(stderr, "ss4view: no display: %s\n", qPrintable(startupMessages.first().trimmed()));
    } else {
        std::fprintf(stderr, "ss4view: no display: set DISPLAY or run under a desktop\n");
    }
    std::_Exit(EXIT_FAILURE);
}

}  // namespace

int main(int argc, char** argv)
{
    ss4::CheckStandardOutputAtExit("ss4view");
    const ss4view::CommandLine line = ss4view::ReadCommandLine(argc, argv);
    if (line.request == ss4view::CommandLineRequest::Help) {
        PrintHelp();
        return EXIT_SUCCESS;
    }
    if (line.request == ss4view::CommandLineRequest::Version) {
        std::printf("ss4view " SS4_VERSION "\n");
        return EXIT_SUCCESS;
    }

    ss4view::PrepareApplication();
    const QtMessageHandler previous = qInstallMessageHandler(HoldStartupMessage);
    // After "--" the toolkit is given no argument, so that a file named like one of its
    // own options (-style, -platform) stays a file.
    int toolkitArgc = line.separated ? 1 : argc;
    QApplication app(toolkitArgc, argv);
    qInstallMessageHandler(previous);
    for (const QString& message : std::as_const(startupMessages)) std::fprintf(stderr, "%s\n", qPrintable(message));
    ss4view::IdentifyApplication(app);

    // Qt has taken its own options out of argv; the first remaining argument is the
    // file, kept as the system's bytes.
    std::optional<std::string> firstArgument = line.file;
    if (!line.separated && toolkitArgc > 1 && argv[1] != nullptr) firstArgument = std::string(argv[1]);
    return ss4view::RunViewer(app, firstArgument);
}
