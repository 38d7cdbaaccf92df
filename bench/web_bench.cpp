// The encoder and the decoder compiled to WebAssembly, on the very pictures ss4bench
// times natively (bench/web runs both side by side). Each entry point does one run and
// returns a checksum of its output, so that the compiler cannot drop the work.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <vector>

#include "bench/photo_like.h"
#include "encode/encoder.h"
#include "screen/decode.h"
#include "tools/sample_screens.h"

namespace {

const std::vector<std::uint8_t>& PhotoScreen()
{
    static const std::vector<std::uint8_t> screen = ss4::MakePhotoLike(1);
    return screen;
}

std::uint32_t Checksum(const std::vector<std::uint8_t>& bytes)
{
    std::uint32_t sum = 2166136261U;
    for (std::uint8_t b : bytes) sum = (sum ^ b) * 16777619U;
    return sum;
}

}  // namespace

extern "C" {

// EncodeScreen on the photo-like picture: auto (0) or floyd-steinberg (1).
EMSCRIPTEN_KEEPALIVE std::uint32_t bench_encode(int method)
{
    ss4::EncodeOptions options;
    options.dither = method == 0 ? ss4::Dither::Auto : ss4::Dither::FloydSteinberg;
    return Checksum(ss4::EncodeScreen(ss4::bench::PhotoLike(), options).bytes);
}

// The photo-like screen decoded at zoom into rows (256*zoom*3 bytes a row) the caller
// owns, as Render/zoomN decodes it.
EMSCRIPTEN_KEEPALIVE int bench_decode(int zoom, std::uint8_t* rows)
{
    const auto clut = ss4::DecodeScreen(PhotoScreen(), zoom, ss4::MACHINE_PALETTE, rows,
                                        static_cast<std::size_t>(256 * zoom * 3));
    return clut ? 1 : 0;
}

}  // extern "C"
