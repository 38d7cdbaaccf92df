// The viewer's one record: everything the commands read and change, as plain data.
#pragma once

#include <cstdint>
#include <string>

#include "screen/format.h"
#include "screen/picture.h"
#include "screen/screen_file.h"

namespace ss4view {

// Paths are kept as the system's own bytes, so names that are not valid UTF-8 survive.
struct ViewerState {
    ss4::ScreenData screenData;            // the whole loaded file
    std::int64_t screenSize = -1;          // -1 while nothing is loaded
    std::string currentFile;               // exactly as handed to LoadScreen
    std::string triedFile;                 // the path LoadScreen was last given, loaded or not
    std::string lastDirectory;             // where the open dialog starts; ends in '/'
    std::int32_t openPatternIndex = 0;     // open dialog filter last chosen
    std::int32_t zoom = 2;                 // 1 or 2
    ss4::MachinePalette machinePalette{};
    ss4::Clut clut{};
    ss4::Picture picture;                  // what the renderer drew and Save writes
};

// The item ids of the menus; the shortcuts raise the same ids.
enum MenuId : int {
    MenuOpen = 0,
    MenuSave = 1,
    MenuQuit = 2,
    MenuZoom2 = 3,
    MenuZoom1 = 4,
};

}  // namespace ss4view
