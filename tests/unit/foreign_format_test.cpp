// Other formats renamed .ss4 are told apart by their whole signatures, and only by those.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "screen/foreign_format.h"

namespace ss4 {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text, std::size_t size = 64)
{
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.resize(std::max(size, bytes.size()), 0x55);
    return bytes;
}

TEST(ForeignFormat, WholeSignaturesAreNamed)
{
    const struct {
        const char* name;
        std::string head;
        const char* format;
    } cases[] = {
        {"PNG", std::string("\x89PNG\r\n\x1a\n", 8), "PNG"},
        {"GIF87a", "GIF87a", "GIF"},
        {"GIF89a", "GIF89a", "GIF"},
        {"JFIF", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11), "JPEG"},
        {"Exif", std::string("\xFF\xD8\xFF\xE1\x12\x34" "Exif\x00\x00", 12), "JPEG"},
        {"WebP", std::string("RIFF\x01\x02\x03\x04WEBP", 12), "WebP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto format = ForeignFormatOf(Bytes(c.head));
        ASSERT_TRUE(format.has_value());
        EXPECT_EQ(*format, c.format);
        // Exactly the signature is enough; one byte less is not.
        EXPECT_TRUE(ForeignFormatOf(Bytes(c.head, 0)).has_value());
        EXPECT_FALSE(ForeignFormatOf(Bytes(c.head.substr(0, c.head.size() - 1), 0)).has_value());
        // A picture that a whole signature names goes to that format's reader.
        const auto reader = PictureFormatOf(Bytes(c.head));
        ASSERT_TRUE(reader.has_value());
        EXPECT_EQ(PictureFormatName(*reader), c.format);
    }
}

TEST(ForeignFormat, ScreensThatOnlyBeginASignatureStayScreens)
{
    const struct {
        const char* name;
        std::string head;
    } cases[] = {
        {"GIF8 alone", "GIF8"},
        {"GIF8 then other", "GIF88a"},
        {"JPEG marker alone", "\xFF\xD8\xFF"},
        {"JPEG marker, other segment", std::string("\xFF\xD8\xFF\xDB\x00\x43JFIF\x00", 11)},
        {"JFIF without its zero", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIFX", 11)},
        {"Exif in an APP0", std::string("\xFF\xD8\xFF\xE0\x00\x10" "Exif\x00\x00", 12)},
        {"RIFF alone", "RIFF"},
        {"RIFF WAVE", "RIFF\x01\x02\x03\x04WAVE"},
        {"PNG with a damaged byte", "\x89PNG\r\n\x1a\x0b"},
        {"all zero", std::string(16, '\0')},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ForeignFormatOf(Bytes(c.head)).has_value());
    }
}

// Read as a picture, the prefix of a signature is enough to pick the reader: a GIF8 that
// stays a screen when named as one is a GIF when read as a picture.
TEST(ForeignFormat, PrefixesPickAPicturesReader)
{
    const struct {
        const char* name;
        std::string head;
        std::optional<PictureFormat> format;
    } cases[] = {
        {"PNG", std::string("\x89PNG\r\n\x1a\n", 8), PictureFormat::Png},
        {"PNG with a damaged byte", "\x89PNG\r\n\x1a\x0b", std::nullopt},
        {"GIF8 alone", "GIF8", PictureFormat::Gif},
        {"JPEG marker alone", "\xFF\xD8\xFF", PictureFormat::Jpeg},
        {"JPEG marker, other segment", std::string("\xFF\xD8\xFF\xDB\x00\x43", 6), PictureFormat::Jpeg},
        {"two bytes of JPEG", "\xFF\xD8", std::nullopt},
        {"WebP", std::string("RIFF\x01\x02\x03\x04WEBP", 12), PictureFormat::WebP},
        {"RIFF WAVE", "RIFF\x01\x02\x03\x04WAVE", std::nullopt},
        {"BMP", "BM", PictureFormat::Bmp},
        {"XBM", "#define x_width 8", PictureFormat::Xbm},
        {"HEIF", std::string("\x00\x00\x00\x18" "ftypheic", 12), PictureFormat::Heif},
        {"all zero", std::string(16, '\0'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PictureFormatOf(Bytes(c.head)), c.format);
        EXPECT_EQ(PictureFormatOf(Bytes(c.head, 0)), c.format) << "the prefix alone";
    }
    EXPECT_EQ(PictureFormatOf({}), std::nullopt);
}

}  // namespace
}  // namespace ss4
