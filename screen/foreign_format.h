// Pictures of other formats that have been renamed .ss4. A screen has no signature, so
// only the full signatures of the formats people meet every day count: a screen whose
// first bytes merely begin one (GIF8, FF D8 FF, RIFF alone) is still a screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "screen/failure.h"

namespace ss4 {

// The most bytes ForeignFormatOf looks at.
inline constexpr std::size_t FOREIGN_SIGNATURE_BYTES = 12;

// The name of the format whose signature the bytes start with ("PNG", "GIF", "JPEG",
// "WebP"), or nothing.
std::optional<std::string_view> ForeignFormatOf(std::span<const std::uint8_t> head);

// A picture of another format named as a screen fails with its format's name, which
// tells the user more than a wrong size or a picture of noise would; other bytes
// succeed.
Failure ForeignFormatFailure(std::span<const std::uint8_t> head);

}  // namespace ss4
