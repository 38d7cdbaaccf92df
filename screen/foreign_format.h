// The signatures of other picture formats, in one table of two strengths. A screen has
// no signature, so only the whole signature of a format people meet every day decides
// that a file named as a screen is that picture instead: a screen whose first bytes
// merely begin one (GIF8, FF D8 FF, RIFF alone) is still a screen. A picture read as a
// picture, where nothing else is expected, needs only the prefix that picks its reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "screen/failure.h"

namespace ss4 {

enum class PictureFormat { Png, Gif, Jpeg, WebP, Bmp, Xbm, Heif };

// The most bytes ForeignFormatOf and PictureFormatOf look at.
inline constexpr std::size_t FOREIGN_SIGNATURE_BYTES = 12;

// The format's name as the user reads it ("PNG", "GIF", "JPEG", "WebP", ...).
std::string_view PictureFormatName(PictureFormat format);

// The name of the format whose whole signature the bytes start with, or nothing.
std::optional<std::string_view> ForeignFormatOf(std::span<const std::uint8_t> head);

// The format whose reader a picture starting with these bytes goes to, by the prefix
// of its signature (a whole one serves too), or nothing.
std::optional<PictureFormat> PictureFormatOf(std::span<const std::uint8_t> head);

// A picture of another format named as a screen fails with its format's name, which
// tells the user more than a wrong size or a picture of noise would; other bytes
// succeed.
Failure ForeignFormatFailure(std::span<const std::uint8_t> head);

}  // namespace ss4
