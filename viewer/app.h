// Start-up, the event loop and shutdown of ss4view.
#pragma once

#include <optional>
#include <string>

class QApplication;

namespace ss4view {

class MainWindow;
struct ViewerState;

inline constexpr const char* DESKTOP_FILE_NAME = "io.github.ss4view.ss4view";

// What must be settled before the application object exists: whole-number scaling so
// the picture stays in equal squares on any screen.
void PrepareApplication();

// Names the program to the desktop and loads its icon; after the application object.
void IdentifyApplication(QApplication& app);

// The start-up sequence up to the event loop. False when the window failed to open.
bool StartViewer(ViewerState& state, MainWindow& window, const std::optional<std::string>& firstArgument);

// Start-up, the event loop and shutdown; always 0.
int RunViewer(QApplication& app, const std::optional<std::string>& firstArgument);

}  // namespace ss4view
