// Reading PNG through libpng itself rather than Qt's reader, so that libpng's errors
// and warnings come to us (Qt lets libpng print them) and a failed allocation is told
// apart from damage.
#pragma once

#include <QImage>
#include <QIODevice>

#include "screen/failure.h"

namespace ss4 {

struct PngRead {
    Failure failure;
    int width = 0;  // from the header, also when the picture is too large
    int height = 0;
};

// Decodes the PNG on device into image: ARGB32 or RGB32 (RGBA64 or RGBX64 for 16 bits
// a channel), its colour space from the file's sRGB, iCCP or gAMA and cHRM chunks, as
// Qt's reader gives them. Every chunk up to IEND must be whole, and every critical
// chunk's checksum must match. Failures: DamagedPicture in libpng's words (or "the
// file ends early"), MemoryError, PictureTooLarge (with no detail for a header beyond
// MAX_PICTURE_PIXELS), UnableToRead.
PngRead ReadPng(QIODevice& device, QImage& image);

}  // namespace ss4
