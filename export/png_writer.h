// Writing a Picture as an 8-bit RGB PNG through libpng.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "export/file_writer.h"
#include "screen/picture.h"

namespace ss4 {

// Writes picture to path: IHDR (8-bit RGB, no interlace), IDAT chunks of 8192 bytes
// but the last (zlib level 9, window 15, memory level 8, default strategy, row filter
// None) and IEND, nothing else, through WriteFileContents (see there for what a
// failure leaves). An empty picture or path is UnableToWrite (EINVAL); a picture that
// cannot be encoded for want of memory is MemoryError; either way nothing is touched.
Failure WritePicturePng(const Picture& picture, const std::filesystem::path& path,
                        Overwrite overwrite = Overwrite::Replace);

// The same PNG bytes, into memory; compressionLevel is zlib's, 0 to 9 (the save uses 9).
bool EncodePicturePng(const Picture& picture, std::vector<std::uint8_t>& out, int compressionLevel = 9);

}  // namespace ss4
