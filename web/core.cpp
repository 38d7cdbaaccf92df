// The page's entry points into the core, as plain C functions over buffers in the
// module's memory: decoding a screen for the canvas, and fitting and encoding a picture
// exactly as imgtoss4 does.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "encode/encoder.h"
#include "encode/linear_image.h"
#include "encode/measure.h"
#include "encode/resample.h"
#include "screen/foreign_format.h"
#include "screen/format.h"
#include "screen/decode.h"
#include "screen/picture.h"

namespace {

// One picture fitted to the screen and the last screen made of it; a worker holds one
// module, so one of each is all it needs.
ss4::LinearImage fitted;
ss4::EncodedScreen encoded;

// The screen at zoom as RGB, 8 bits a channel, rows packed; the file's size is the
// caller's to check.
std::optional<ss4::Clut> DecodeRgb(std::span<const std::uint8_t> screen, int zoom, ss4::Picture& picture)
{
    if (zoom < 1 || zoom > ss4::MAX_DECODE_ZOOM) return std::nullopt;
    picture = ss4::CreatePicture(zoom);
    return ss4::DecodeScreen(screen, zoom, ss4::MACHINE_PALETTE, picture.pixels.data(), picture.Stride());
}

// The format's name into name (at least 16 bytes, NUL-terminated), or 0 for none.
int PutFormatName(std::optional<std::string_view> format, char* name)
{
    if (!format) return 0;
    const std::size_t length = std::min<std::size_t>(format->size(), 15);
    std::memcpy(name, format->data(), length);
    name[length] = '\0';
    return 1;
}

}  // namespace

extern "C" {

// The screen of size bytes at zoom (1 to 16) into rgba (256*zoom x 192*zoom pixels, 4
// bytes each, opaque), its look-up table into clut (16 bytes). 0 when the screen is
// shorter than a screen file or the zoom is out of range, leaving both untouched.
EMSCRIPTEN_KEEPALIVE int ss4_decode(const std::uint8_t* screen, std::size_t size, int zoom, std::uint8_t* rgba,
                                    std::uint8_t* clut)
{
    if (size < static_cast<std::size_t>(ss4::MIN_SCREEN_FILE_SIZE)) return 0;
    ss4::Picture picture;
    const auto table = DecodeRgb({screen, size}, zoom, picture);
    if (!table) return 0;
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    const std::uint8_t* in = picture.pixels.data();
    for (std::size_t i = 0; i < pixels; ++i, in += 3, rgba += 4) {
        rgba[0] = in[0];
        rgba[1] = in[1];
        rgba[2] = in[2];
        rgba[3] = 255;
    }
    std::memcpy(clut, table->data(), table->size());
    return 1;
}

// The colour of machine palette entry index as 0xBBGGRR.
EMSCRIPTEN_KEEPALIVE unsigned ss4_palette_colour(int index)
{
    return ss4::ClutColour(ss4::MACHINE_PALETTE, static_cast<std::uint8_t>(index));
}

// Fits a width x height picture of 8-bit sRGB with straight alpha (rows packed) to the
// screen, as imgtoss4 reads and fits a file: fit 0 fit, 1 fill, 2 stretch; filter 0
// smooth, 1 nearest; background a machine colour. 0 when the picture is empty.
EMSCRIPTEN_KEEPALIVE int ss4_fit(const std::uint8_t* rgba, int width, int height, int fit, double pixelAspect,
                                 int filter, int background)
{
    if (width <= 0 || height <= 0) return 0;
    ss4::GeometryOptions geometry;
    geometry.fit = fit == 1 ? ss4::Fit::Cover : fit == 2 ? ss4::Fit::Stretch : ss4::Fit::Contain;
    geometry.pixelAspect = pixelAspect;
    geometry.filter = filter == 1 ? ss4::ResampleFilter::Nearest : ss4::ResampleFilter::Smooth;
    geometry.background = ss4::LinearOfPaletteEntry(background);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    ss4::LinearRows source;
    source.width = width;
    source.height = height;
    source.read = [&](int y, float* out) {
        ss4::LinearRowFromRgba(rgba + stride * static_cast<std::size_t>(y), width, geometry.background, out);
    };
    fitted = ss4::FitToScreen(source, geometry);
    return fitted.Empty() ? 0 : 1;
}

// Encodes the fitted picture: dither by its command-line name ("auto", "none", ...),
// strength 0-100, colours 1-16, fixed the first look-up entries (count of them). Writes
// the screen file into out (24617 bytes) and the name of the dither used into used (at
// least 32 bytes, NUL-terminated); 0 when nothing is fitted or the name is unknown.
EMSCRIPTEN_KEEPALIVE int ss4_encode(const char* dither, int strength, int colours, const int* fixed, int count,
                                    std::uint8_t* out, char* used)
{
    const auto method = ss4::DitherFromName(dither);
    if (fitted.Empty() || !method) return 0;
    ss4::EncodeOptions options;
    options.dither = *method;
    options.strength = strength;
    options.colours = colours;
    options.fixedPalette.assign(fixed, fixed + count);
    encoded = ss4::EncodeScreen(fitted, options);
    std::memcpy(out, encoded.bytes.data(), encoded.bytes.size());
    const std::string_view name = ss4::NameOf(encoded.dither);
    const std::size_t length = std::min<std::size_t>(name.size(), 31);
    std::memcpy(used, name.data(), length);
    used[length] = '\0';
    return 1;
}

// The fitted picture in linear light into linear (256x192 RGB triples), to hand to
// another worker; 0 when nothing is fitted.
EMSCRIPTEN_KEEPALIVE int ss4_fitted_linear(float* linear)
{
    if (fitted.Empty()) return 0;
    std::memcpy(linear, fitted.pixels.data(), fitted.pixels.size() * sizeof(float));
    return 1;
}

// Takes a fitted picture made by another worker (256x192 RGB triples in linear light).
EMSCRIPTEN_KEEPALIVE void ss4_set_fitted(const float* linear)
{
    fitted = ss4::CreateLinearImage(ss4::SCREEN_WIDTH, ss4::SCREEN_HEIGHT);
    std::memcpy(fitted.pixels.data(), linear, fitted.pixels.size() * sizeof(float));
}

// The fitted picture as 8-bit sRGB into rgba (256x192 pixels, 4 bytes each, opaque),
// to be shown beside the screen made of it. 0 when nothing is fitted.
EMSCRIPTEN_KEEPALIVE int ss4_fitted_rgba(std::uint8_t* rgba)
{
    if (fitted.Empty()) return 0;
    const auto byte = [](float linear) {
        const float v = ss4::LinearToSrgb(std::clamp(linear, 0.0F, 1.0F)) * 255.0F + 0.5F;
        return static_cast<std::uint8_t>(std::clamp(v, 0.0F, 255.0F));
    };
    const std::size_t pixels = static_cast<std::size_t>(fitted.width) * fitted.height;
    const float* in = fitted.pixels.data();
    for (std::size_t i = 0; i < pixels; ++i, in += 3, rgba += 4) {
        rgba[0] = byte(in[0]);
        rgba[1] = byte(in[1]);
        rgba[2] = byte(in[2]);
        rgba[3] = 255;
    }
    return 1;
}

// The measure of the last screen against the fitted picture (as imgtoss4 --report
// gives it for fit and fill).
EMSCRIPTEN_KEEPALIVE double ss4_measure()
{
    if (fitted.Empty() || encoded.bytes.empty()) return -1;
    ss4::Picture shown;
    if (!DecodeRgb(encoded.bytes, 1, shown)) return -1;
    return ss4::MeasureScreenError(fitted, shown);
}

EMSCRIPTEN_KEEPALIVE std::size_t ss4_screen_size() { return ss4::SCREEN_FILE_SIZE; }

// The most pixels a picture may have, as imgtoss4 allows.
EMSCRIPTEN_KEEPALIVE double ss4_max_picture_pixels() { return static_cast<double>(ss4::MAX_PICTURE_PIXELS); }

// The format of a picture that the first size bytes of a file named as a screen show it
// to be by its whole signature, as the tools tell it ("PNG", "JPEG", ...), into name (at
// least 16 bytes, NUL-terminated); 0 when they are no other format's.
EMSCRIPTEN_KEEPALIVE int ss4_foreign_format(const std::uint8_t* head, std::size_t size, char* name)
{
    return PutFormatName(ss4::ForeignFormatOf({head, size}), name);
}

// The format whose reader a picture of these first size bytes goes to, by its
// signature's prefix, as imgtoss4 picks it; into name as for ss4_foreign_format.
EMSCRIPTEN_KEEPALIVE int ss4_picture_format(const std::uint8_t* head, std::size_t size, char* name)
{
    const auto format = ss4::PictureFormatOf({head, size});
    return PutFormatName(format ? std::optional(ss4::PictureFormatName(*format)) : std::nullopt, name);
}

// The most bytes ss4_foreign_format looks at.
EMSCRIPTEN_KEEPALIVE std::size_t ss4_foreign_signature_bytes() { return ss4::FOREIGN_SIGNATURE_BYTES; }

}  // extern "C"
