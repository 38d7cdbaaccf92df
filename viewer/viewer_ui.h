// What the commands need of the toolkit. The main window implements it with real
// dialogs; tests replace the dialogs so that every command runs without blocking.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "screen/picture.h"

namespace ss4view {

struct OpenChoice {
    std::string path;     // native bytes
    int filterIndex = 0;  // counted from 0
};

class ViewerUi {
public:
    virtual ~ViewerUi() = default;

    // The open dialog, starting in startFolder with filter filterIndex preselected;
    // nothing when cancelled.
    virtual std::optional<OpenChoice> ChooseFileToOpen(const std::string& startFolder, int filterIndex) = 0;
    // The save dialog, opening in the folder of initialPath and proposing the rest of it
    // as the name. It asks before a file that exists is chosen.
    virtual std::optional<std::string> ChooseFileToSave(const std::string& initialPath) = 0;
    // Whether an existing file may be replaced.
    virtual bool ConfirmReplace(const std::string& path) = 0;
    // A modal message with one OK button and no icon.
    virtual void ShowMessage(std::string_view title, std::string_view text) = 0;

    // Copies the picture onto the canvas in one operation.
    virtual void ShowPicture(const ss4::Picture& picture) = 0;
    // Moves and resizes the canvas to its place at zoom.
    virtual void PlaceCanvas(int zoom) = 0;
    // Puts the check mark on the View item of zoom and clears the other.
    virtual void CheckZoomItem(int zoom) = 0;

    // Puts the picture on the clipboard as an image.
    virtual void CopyToClipboard(const ss4::Picture&) {}
    // Watches path for changes on disk in place of whatever was watched before; an
    // empty path stops watching.
    virtual void FollowFile(const std::string&) {}
};

}  // namespace ss4view
