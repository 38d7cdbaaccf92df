#include "screen/foreign_format.h"

#include <algorithm>
#include <array>
#include <string>

namespace ss4 {
namespace {

// A byte of the signature, or any byte at all (-1).
struct Signature {
    std::string_view format;
    std::array<int, FOREIGN_SIGNATURE_BYTES> bytes;
    std::size_t length;
};

constexpr int ANY = -1;

constexpr Signature SIGNATURES[] = {
    {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 8},
    {"GIF", {'G', 'I', 'F', '8', '7', 'a'}, 6},
    {"GIF", {'G', 'I', 'F', '8', '9', 'a'}, 6},
    // JFIF and Exif: the marker and the identifier of the first segment; the two bytes
    // between them are the segment's length.
    {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, ANY, ANY, 'J', 'F', 'I', 'F', 0x00}, 11},
    {"JPEG", {0xFF, 0xD8, 0xFF, 0xE1, ANY, ANY, 'E', 'x', 'i', 'f', 0x00, 0x00}, 12},
    {"WebP", {'R', 'I', 'F', 'F', ANY, ANY, ANY, ANY, 'W', 'E', 'B', 'P'}, 12},
};

bool Matches(const Signature& signature, std::span<const std::uint8_t> head)
{
    if (head.size() < signature.length) return false;
    return std::equal(signature.bytes.begin(), signature.bytes.begin() + static_cast<std::ptrdiff_t>(signature.length),
                      head.begin(), [](int want, std::uint8_t got) { return want == ANY || want == got; });
}

}  // namespace

std::optional<std::string_view> ForeignFormatOf(std::span<const std::uint8_t> head)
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
