// Reading any picture Qt's image readers take (PNG, JPEG, GIF, BMP, WebP, TIFF, ...)
// into linear light, safely: no display needed, and no picture too large to hold is
// ever allocated.
#pragma once

#include <filesystem>
#include <string>

#include "encode/linear_image.h"
#include "encode/resample.h"

namespace ss4 {

// The largest picture read: 50 megapixels (a 48-megapixel camera's 8000x6000 fits).
inline constexpr long long MAX_PICTURE_PIXELS = 50'000'000;

enum class ReadError {
    None,
    UnableToRead,  // the system's reason in systemError, or ours in detail
    Empty,
    NotAPicture,
    TooLarge,      // width x height in the result
    Damaged,       // the reader's words in detail
};

struct PictureRead {
    ReadError error = ReadError::None;
    int systemError = 0;
    int width = 0;  // as stored, before any orientation is applied
    int height = 0;
    std::string detail;
    // Orientation applied, in sRGB's primaries, composited over the background.
    LinearImage image;
    bool Ok() const { return error == ReadError::None; }
};

// Reads path whatever its name says: its EXIF orientation applied, an embedded colour
// profile converted to sRGB, alpha composited over background in linear light.
PictureRead ReadPicture(const std::filesystem::path& path, const LinearColour& background);

// The same picture fitted to the screen (FitToScreen), without ever holding the whole
// of it in linear light: a quarter of the memory of ReadPicture for a large photo.
PictureRead ReadPictureForScreen(const std::filesystem::path& path, const GeometryOptions& geometry);

// The user's text for a failure ("not a picture", "unable to read (Permission denied)").
std::string DescribeReadFailure(const PictureRead& read);

// Keeps Qt's own warnings about damaged files off standard error: the tools say
// what went wrong in their own words, once per file.
void SilenceQtWarnings();

}  // namespace ss4
