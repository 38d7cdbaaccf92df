// ss4view: shows a mode 4 screen file and saves it as PNG.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "viewer/app.h"

namespace {

// Without a display Qt gives up inside the application's constructor; the program
// ends silently with 0 then as on every other path, after saying why.
void ExitOnFatal(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg) std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    ss4view::PrepareApplication();
    const QtMessageHandler previous = qInstallMessageHandler(ExitOnFatal);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    ss4view::IdentifyApplication(app);

    // Qt has taken its own options out of argv; the first remaining argument is the
    // file, kept as the system's bytes.
    std::optional<std::string> firstArgument;
    if (argc > 1 && argv[1] != nullptr) firstArgument = std::string(argv[1]);
    return ss4view::RunViewer(app, firstArgument);
}
