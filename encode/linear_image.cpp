#include "encode/linear_image.h"

#include <cmath>

namespace ss4 {
namespace {

// Every 8-bit sRGB value in linear light, computed once.
struct ByteTable {
    std::array<float, 256> linear{};
    ByteTable()
    {
        for (int i = 0; i < 256; ++i) linear[i] = SrgbToLinear(static_cast<float>(i) / 255.0F);
    }
};

const ByteTable& Table()
{
    static const ByteTable table;
    return table;
}

}  // namespace

LinearImage CreateLinearImage(int width, int height, LinearColour fill)
{
    LinearImage image;
    if (width <= 0 || height <= 0) return image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
        image.pixels[i] = fill[0];
        image.pixels[i + 1] = fill[1];
        image.pixels[i + 2] = fill[2];
    }
    return image;
}

float SrgbToLinear(float encoded)
{
    if (encoded <= 0.04045F) return encoded / 12.92F;
    return static_cast<float>(std::pow((static_cast<double>(encoded) + 0.055) / 1.055, 2.4));
}

float LinearToSrgb(float linear)
{
    if (linear <= 0.0031308F) return linear * 12.92F;
    return static_cast<float>(1.055 * std::pow(static_cast<double>(linear), 1.0 / 2.4) - 0.055);
}

float LinearOfByte(std::uint8_t encoded) { return Table().linear[encoded]; }

LinearColour LinearOfPaletteEntry(int index)
{
    const Colour c = MACHINE_PALETTE[static_cast<std::size_t>(index) & (PALETTE_ENTRIES - 1)];
    return {LinearOfByte(RedOf(c)), LinearOfByte(GreenOf(c)), LinearOfByte(BlueOf(c))};
}

LinearImage LinearFromPicture(const Picture& picture)
{
    if (picture.Empty()) return {};
    LinearImage image;
    image.width = picture.width;
    image.height = picture.height;
    image.pixels.resize(picture.pixels.size());
    const auto& table = Table().linear;
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) image.pixels[i] = table[picture.pixels[i]];
    return image;
}

void LinearRowFromRgba(const std::uint8_t* rgba, int width, const LinearColour& background, float* out)
{
    const auto& table = Table().linear;
    const std::uint8_t* p = rgba;
    for (int x = 0; x < width; ++x, p += 4, out += 3) {
        const std::uint8_t a = p[3];
        if (a == 255) {
            out[0] = table[p[0]];
            out[1] = table[p[1]];
            out[2] = table[p[2]];
        } else {
            // Straight alpha: the colour is as seen where the picture is opaque, so it
            // mixes with the background as light does.
            const float alpha = static_cast<float>(a) / 255.0F;
            for (int c = 0; c < 3; ++c) out[c] = table[p[c]] * alpha + background[c] * (1.0F - alpha);
        }
    }
}

LinearImage LinearFromRgba(const std::uint8_t* rgba, int width, int height, std::size_t stride,
                           LinearColour background)
{
    if (rgba == nullptr || width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width) * 4) return {};
    LinearImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        LinearRowFromRgba(rgba + stride * static_cast<std::size_t>(y), width, background, image.Pixel(0, y));
    }
    return image;
}

}  // namespace ss4
