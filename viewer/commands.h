// The viewer's procedures: loading, rendering, saving and the menu commands.
#pragma once

#include <string>

#include "viewer/folder.h"
#include "viewer/viewer_state.h"
#include "viewer/viewer_ui.h"

namespace ss4view {

inline constexpr const char* OPEN_DIALOG_TITLE = "Please choose file to load";
inline constexpr const char* OPEN_FILTER_SCREENS = "mode 4 (*.ss4)";
inline constexpr const char* OPEN_FILTER_ALL = "All files (*.*)";
inline constexpr const char* SAVE_DIALOG_TITLE = "Please choose file to save";
inline constexpr const char* SAVE_FILTER = "PNG (*.png)";

enum class CommandOutcome { Continue, Quit };

// Fills the state as the program starts: palette, a black 512x384 picture, a 1-byte
// buffer, nothing loaded, zoom 2.
void InitialiseState(ViewerState& state);

// The one way a file becomes current. Failures are shown in a message box and leave
// nothing loaded; the picture and canvas then keep what they showed.
void LoadScreen(ViewerState& state, ViewerUi& ui, const std::string& path);

// Draws the loaded file into the picture at the current zoom and shows it; does
// nothing while nothing is loaded.
void RenderScreen(ViewerState& state, ViewerUi& ui);

// Asks for a name and writes the picture as PNG; does nothing while nothing is loaded.
void SavePicture(ViewerState& state, ViewerUi& ui);

// File > Open: the dialog, the remembered folder and filter, then LoadScreen.
void OpenScreen(ViewerState& state, ViewerUi& ui);

// View > x1 / x2: a new black picture, the canvas moved, then a render.
void ZoomPicture(ViewerState& state, ViewerUi& ui, int zoom);

// Reads the loaded file again after it changed on disk. A failure says nothing and
// keeps what is shown, so a half-written file is simply tried again at its next change.
// False when nothing was reloaded.
bool ReloadScreen(ViewerState& state, ViewerUi& ui);

// The keys that leaf through the folder of the file last tried: loads its neighbour in
// natural order. Does nothing before any file was tried, and at either end.
void LeafThroughFolder(ViewerState& state, ViewerUi& ui, LeafStep step);

// Ctrl+C: the picture as shown onto the clipboard; nothing while nothing is loaded.
void CopyPicture(ViewerState& state, ViewerUi& ui);

// Carries out the command of a menu id; ids outside the menus are ignored.
CommandOutcome RunCommand(ViewerState& state, ViewerUi& ui, int id);

// The process's current folder with a '/' at its end.
std::string CurrentDirectory();

// The folder part of a path: everything up to and including its last '/'.
std::string FolderOf(const std::string& path);

}  // namespace ss4view
