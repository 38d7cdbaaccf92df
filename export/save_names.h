// How a PNG's name follows from the screen file's: shared by the viewer's save
// dialog and the tools, so both give the same names.
#pragma once

#include <string>
#include <string_view>

namespace ss4 {

// True when the last path component ends in extension (".ss4", ".png": compared
// without regard to ASCII case) and has something before it. A file named just
// ".ss4" is a hidden file without an extension, not an empty name.
bool HasExtension(std::string_view path, std::string_view extension);

// The name the save dialog proposes for the loaded file: its path without ".ss4".
std::string ProposedSaveName(std::string_view currentFile);

// The name actually written for the name the user chose: ".png" is added unless the
// name already ends in it (a name that is just ".png" included).
std::string CompletePngName(std::string_view chosen);

// Both rules together: the PNG that belongs beside a screen file.
std::string PngNameFor(std::string_view screenPath);

}  // namespace ss4
