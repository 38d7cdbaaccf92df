// Writing a Picture as an 8-bit RGB PNG through libpng.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "screen/picture.h"

namespace ss4 {

enum class Overwrite { Replace, Refuse };

// Writes picture to path: IHDR (8-bit RGB, no interlace), IDAT chunks of 8192 bytes
// but the last (zlib level 9, window 15, memory level 8, default strategy, row filter
// None) and IEND, nothing else. The file is written under a temporary name in the
// target's folder and renamed over the target only once it is complete, so a failure
// leaves an existing target as it was and no partial file under either name.
// With Overwrite::Refuse an existing target is never replaced (EEXIST).
// Returns false on any failure; systemError, if given, receives errno or 0.
bool WritePicturePng(const Picture& picture, const std::filesystem::path& path,
                     Overwrite overwrite = Overwrite::Replace, int* systemError = nullptr);

// The same PNG bytes, into memory.
bool EncodePicturePng(const Picture& picture, std::vector<std::uint8_t>& out);

}  // namespace ss4
