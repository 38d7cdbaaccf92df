#include "screen/foreign_format.h"

#include <algorithm>
#include <array>
#include <string>

namespace ss4 {
namespace {

// Whole: decides that a screen is this picture instead. Prefix: only picks the reader.
enum class Strength { Whole, Prefix };

constexpr int ANY = -1;

// A byte of the signature, or any byte at all (ANY).
struct Signature {
    PictureFormat format;
    Strength strength;
    std::array<int, FOREIGN_SIGNATURE_BYTES> bytes;
    std::size_t length;
};

constexpr Signature SIGNATURES[] = {
    {PictureFormat::Png, Strength::Whole, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 8},
    {PictureFormat::Gif, Strength::Whole, {'G', 'I', 'F', '8', '7', 'a'}, 6},
    {PictureFormat::Gif, Strength::Whole, {'G', 'I', 'F', '8', '9', 'a'}, 6},
    {PictureFormat::Gif, Strength::Prefix, {'G', 'I', 'F', '8'}, 4},
    // JFIF and Exif: the marker and the identifier of the first segment; the two bytes
    // between them are the segment's length.
    {PictureFormat::Jpeg, Strength::Whole, {0xFF, 0xD8, 0xFF, 0xE0, ANY, ANY, 'J', 'F', 'I', 'F', 0x00}, 11},
    {PictureFormat::Jpeg, Strength::Whole, {0xFF, 0xD8, 0xFF, 0xE1, ANY, ANY, 'E', 'x', 'i', 'f', 0x00, 0x00}, 12},
    {PictureFormat::Jpeg, Strength::Prefix, {0xFF, 0xD8, 0xFF}, 3},
    {PictureFormat::WebP, Strength::Whole, {'R', 'I', 'F', 'F', ANY, ANY, ANY, ANY, 'W', 'E', 'B', 'P'}, 12},
    {PictureFormat::Bmp, Strength::Prefix, {'B', 'M'}, 2},
    {PictureFormat::Xbm, Strength::Prefix, {'#', 'd', 'e', 'f', 'i', 'n', 'e'}, 7},
    // An ISO media file's first box, whatever its length.
    {PictureFormat::Heif, Strength::Prefix, {ANY, ANY, ANY, ANY, 'f', 't', 'y', 'p'}, 8},
};

static_assert(std::all_of(std::begin(SIGNATURES), std::end(SIGNATURES),
                          [](const Signature& s) { return s.length > 0 && s.length <= FOREIGN_SIGNATURE_BYTES; }));

bool Matches(const Signature& signature, std::span<const std::uint8_t> head)
{
    if (head.size() < signature.length) return false;
    return std::equal(signature.bytes.begin(), signature.bytes.begin() + static_cast<std::ptrdiff_t>(signature.length),
                      head.begin(), [](int want, std::uint8_t got) { return want == ANY || want == got; });
}

}  // namespace

std::string_view PictureFormatName(PictureFormat format)
{
    switch (format) {
    case PictureFormat::Png: return "PNG";
    case PictureFormat::Gif: return "GIF";
    case PictureFormat::Jpeg: return "JPEG";
    case PictureFormat::WebP: return "WebP";
    case PictureFormat::Bmp: return "BMP";
    case PictureFormat::Xbm: return "XBM";
    case PictureFormat::Heif: return "HEIF";
    }
    return {};
}

std::optional<std::string_view> ForeignFormatOf(std::span<const std::uint8_t> head)
{
    for (const Signature& signature : SIGNATURES) {
        if (signature.strength == Strength::Whole && Matches(signature, head)) {
            return PictureFormatName(signature.format);
        }
    }
    return std::nullopt;
}

std::optional<PictureFormat> PictureFormatOf(std::span<const std::uint8_t> head)
{
    for (const Signature& signature : SIGNATURES) {
        if (Matches(signature, head)) return signature.format;
    }
    return std::nullopt;
}

Failure ForeignFormatFailure(std::span<const std::uint8_t> head)
{
    const auto format = ForeignFormatOf(head);
    return format ? FailedWith(FailureCode::ForeignFormat, 0, std::string(*format)) : Succeeded();
}

}  // namespace ss4
