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

// Readies the decoders, on the main thread before any picture is read: every image
// plugin loaded, and the decoders' messages kept off standard error, to be told in the
// tools' own words, once per file. A JPEG whose decoder warns of damage, or a TIFF
// libtiff reports an error in, fails (DamagedPicture, in the decoder's words) where Qt
// would return it with its missing part grey.
void PreparePictureReading();

}  // namespace ss4
