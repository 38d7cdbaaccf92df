// Reading any picture Qt's image readers take (PNG, JPEG, GIF, BMP, WebP, TIFF, ...)
// into linear light, safely: no display needed, and no picture too large to hold is
// ever allocated.
#pragma once

#include <filesystem>
#include <string>

#include "encode/linear_image.h"
#include "encode/resample.h"
#include "screen/failure.h"

namespace ss4 {

struct PictureRead {
    Failure failure;
    int width = 0;  // as stored, before any orientation is applied (also when too large)
    int height = 0;
    // Orientation applied, in sRGB's primaries, composited over the background.
    LinearImage image;
    bool Ok() const { return failure.Ok(); }
};

// Reads path whatever its name says: its EXIF orientation applied, an embedded colour
// profile converted to sRGB, alpha composited over background in linear light.
PictureRead ReadPicture(const std::filesystem::path& path, const LinearColour& background);

// The same picture fitted to the screen (FitToScreen), without ever holding the whole
// of it in linear light: a quarter of the memory of ReadPicture for a large photo.
PictureRead ReadPictureForScreen(const std::filesystem::path& path, const GeometryOptions& geometry);

// Keeps Qt's own warnings about damaged files off standard error: the tools say
// what went wrong in their own words, once per file. With it installed, a JPEG whose
// decoder reports damage fails too (DamagedPicture, in the decoder's words), where Qt
// would return it with its missing part grey.
void SilenceQtWarnings();

}  // namespace ss4
