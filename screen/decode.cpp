// The decoder: one pass over the pixel area, a byte at a time, or on x86 processors sixteen
// bytes at a time through byte shuffles that give the same picture.
#include "screen/decode.h"

#include <array>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#define SS4_DECODE_X86 1
#include <immintrin.h>
#endif

namespace ss4 {
namespace {

using RowColours = std::array<Colour, CLUT_ENTRIES>;

// Every byte value maps to the same run of output bytes (two pixels, each zoom times
// wide), so the run is worked out once per screen and copied per byte. Each run sits in
// a slot of 8 or 16 bytes and is copied whole, one store per byte: the bytes past the
// run land where the next run goes and are overwritten by it. The last byte of a row
// copies only its run, so nothing is written past the row.
template <int Zoom>
void PaintRows(const std::uint8_t* pixelArea, const RowColours& colours, std::uint8_t* rows, std::size_t stride)
{
    constexpr std::size_t runBytes = std::size_t{PIXELS_PER_BYTE} * Zoom * 3;
    constexpr std::size_t slotBytes = runBytes <= 8 ? 8 : 16;
    static_assert(runBytes / 2 + slotBytes / 2 <= slotBytes);
    // One pixel Zoom times, padded to a whole number of words; the pair of them for a
    // byte is two overlapping copies, the second starting where the first pixel ends.
    constexpr std::size_t pixelBytes = runBytes / 2;
    constexpr std::size_t paddedPixel = slotBytes / 2;
    constexpr std::size_t rowBytes = std::size_t{SCREEN_WIDTH} * Zoom * 3;
    std::array<std::array<std::uint8_t, paddedPixel>, CLUT_ENTRIES> pixels{};
    for (int n = 0; n < CLUT_ENTRIES; ++n) {
        for (int i = 0; i < Zoom; ++i) {
            pixels[n][i * 3] = RedOf(colours[n]);
            pixels[n][i * 3 + 1] = GreenOf(colours[n]);
            pixels[n][i * 3 + 2] = BlueOf(colours[n]);
        }
    }
    alignas(16) std::array<std::array<std::uint8_t, slotBytes>, 256> runs{};
    for (int b = 0; b < 256; ++b) {
        std::memcpy(runs[b].data(), pixels[b >> 4].data(), paddedPixel);
        std::memcpy(runs[b].data() + pixelBytes, pixels[b & 15].data(), paddedPixel);
    }

    for (int j = 0; j < SCREEN_HEIGHT; ++j) {
        const std::uint8_t* in = pixelArea + static_cast<std::size_t>(j) * ROW_BYTES;
        std::uint8_t* row = rows + stride * static_cast<std::size_t>(j) * Zoom;
        std::uint8_t* out = row;
        for (int k = 0; k < ROW_BYTES - 1; ++k, out += runBytes) {
            std::memcpy(out, runs[in[k]].data(), slotBytes);
        }
        std::memcpy(out, runs[in[ROW_BYTES - 1]].data(), runBytes);
        for (int copy = 1; copy < Zoom; ++copy) {
            std::memcpy(row + stride * copy, row, rowBytes);
        }
    }
}

#ifdef SS4_DECODE_X86
// The shuffle paths take a row's bytes sixteen at a time: 32 pixels, which at zoom Z fill
// 6*Z vectors of 16 bytes exactly, so no row has a tail and nothing is written past it.
// Each 16-pixel half (A, then B) is looked up once per channel in a 16-byte table of
// the colours' reds, greens or blues; the masks then place each channel's bytes: for
// each vector, the pixel (within its half) whose channel goes to each byte, or 0x80,
// which makes the shuffle write zero there, so the three channels merge by OR.
template <int Zoom>
struct SpreadMasks {
    static constexpr int VECTORS = 6 * Zoom;
    static constexpr int PER_HALF = VECTORS / 2;
    alignas(32) std::array<std::array<std::array<std::uint8_t, 16>, VECTORS>, 3> byChannel{};

    constexpr SpreadMasks()
    {
        for (int v = 0; v < VECTORS; ++v) {
            for (int i = 0; i < 16; ++i) {
                const int at = v * 16 + i;
                const int pixel = at / (3 * Zoom) % 16;
                for (int c = 0; c < 3; ++c) byChannel[c][v][i] = at % 3 == c ? static_cast<std::uint8_t>(pixel) : 0x80;
            }
        }
    }
};

template <int Zoom>
inline constexpr SpreadMasks<Zoom> SPREAD_MASKS{};

struct ChannelBytes {
    alignas(16) std::array<std::array<std::uint8_t, CLUT_ENTRIES>, 3> bytes{};

    explicit ChannelBytes(const RowColours& colours)
    {
        for (int n = 0; n < CLUT_ENTRIES; ++n) {
            bytes[0][n] = RedOf(colours[n]);
            bytes[1][n] = GreenOf(colours[n]);
            bytes[2][n] = BlueOf(colours[n]);
        }
    }
    const __m128i* Channel(int c) const { return reinterpret_cast<const __m128i*>(bytes[c].data()); }
};

// The vectors are unrolled by templates, so that every mask and register is fixed when
// compiled; a loop over arrays of registers left them on the stack.
#define SS4_SSSE3 __attribute__((target("ssse3"), always_inline)) inline
#define SS4_AVX2 __attribute__((target("avx2"), always_inline)) inline

struct Rgb128 {
    __m128i r, g, b;
};

SS4_SSSE3 Rgb128 LookUp(const Rgb128& channels, __m128i nibbles)
{
    return Rgb128{_mm_shuffle_epi8(channels.r, nibbles), _mm_shuffle_epi8(channels.g, nibbles),
                  _mm_shuffle_epi8(channels.b, nibbles)};
}

template <int Zoom, int V>
SS4_SSSE3 void StoreVector(const Rgb128& looked, std::uint8_t* out, std::size_t stride)
{
    const auto& masks = SPREAD_MASKS<Zoom>.byChannel;
    const __m128i rgb = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(looked.r, _mm_load_si128(reinterpret_cast<const __m128i*>(masks[0][V].data()))),
                     _mm_shuffle_epi8(looked.g, _mm_load_si128(reinterpret_cast<const __m128i*>(masks[1][V].data())))),
        _mm_shuffle_epi8(looked.b, _mm_load_si128(reinterpret_cast<const __m128i*>(masks[2][V].data()))));
    constexpr std::size_t at = std::size_t{V} * 16;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), rgb);
    // At zoom 2 each vector goes to both picture rows, in place of a row copy.
    if constexpr (Zoom == 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + stride + at), rgb);
}

template <int Zoom, int... V>
SS4_SSSE3 void StoreVectors(std::integer_sequence<int, V...>, const Rgb128& looked, std::uint8_t* out,
                            std::size_t stride)
{
    (StoreVector<Zoom, V>(looked, out, stride), ...);
}

template <int Zoom>
__attribute__((target("ssse3"))) void PaintRowsSsse3(const std::uint8_t* pixelArea, const RowColours& colours,
                                                     std::uint8_t* rows, std::size_t stride)
{
    using Masks = SpreadMasks<Zoom>;
    const ChannelBytes table(colours);
    const Rgb128 channels{_mm_load_si128(table.Channel(0)), _mm_load_si128(table.Channel(1)),
                          _mm_load_si128(table.Channel(2))};
    const __m128i lowNibble = _mm_set1_epi8(0x0F);
    for (int j = 0; j < SCREEN_HEIGHT; ++j) {
        const std::uint8_t* in = pixelArea + static_cast<std::size_t>(j) * ROW_BYTES;
        std::uint8_t* out = rows + stride * static_cast<std::size_t>(j) * Zoom;
        for (int k = 0; k < ROW_BYTES; k += 16, out += Masks::VECTORS * 16) {
            const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
            const __m128i high = _mm_and_si128(_mm_srli_epi16(pairs, 4), lowNibble);
            const __m128i low = _mm_and_si128(pairs, lowNibble);
            // The high nibble is the left pixel, so interleaving puts the pixels in order.
            StoreVectors<Zoom>(std::make_integer_sequence<int, Masks::PER_HALF>{},
                               LookUp(channels, _mm_unpacklo_epi8(high, low)), out, stride);
            StoreVectors<Zoom>(std::make_integer_sequence<int, Masks::PER_HALF>{},
                               LookUp(channels, _mm_unpackhi_epi8(high, low)), out + Masks::PER_HALF * 16, stride);
        }
    }
}

// The same with two vectors to a register. A shuffle stays within each 16-byte lane, so
// the lanes of a pair of vectors hold the looked-up colours of the half each vector shows:
// A in both, A and B, or B in both.
struct Rgb256 {
    __m256i r, g, b;
};

template <int Zoom, int V>
SS4_AVX2 void StoreVectorPair(const Rgb256 (&looked)[3], std::uint8_t* out, std::size_t stride)
{
    constexpr int perHalf = SpreadMasks<Zoom>::PER_HALF;
    const Rgb256& from = looked[V / perHalf + (V + 1) / perHalf];
    const auto& masks = SPREAD_MASKS<Zoom>.byChannel;
    const __m256i rgb = _mm256_or_si256(
        _mm256_or_si256(
            _mm256_shuffle_epi8(from.r, _mm256_load_si256(reinterpret_cast<const __m256i*>(masks[0][V].data()))),
            _mm256_shuffle_epi8(from.g, _mm256_load_si256(reinterpret_cast<const __m256i*>(masks[1][V].data())))),
        _mm256_shuffle_epi8(from.b, _mm256_load_si256(reinterpret_cast<const __m256i*>(masks[2][V].data()))));
    constexpr std::size_t at = std::size_t{V} * 16;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), rgb);
    if constexpr (Zoom == 2) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + stride + at), rgb);
}

template <int Zoom, int... P>
SS4_AVX2 void StoreVectorPairs(std::integer_sequence<int, P...>, const Rgb256 (&looked)[3], std::uint8_t* out,
                               std::size_t stride)
{
    (StoreVectorPair<Zoom, 2 * P>(looked, out, stride), ...);
}

template <int Zoom>
__attribute__((target("avx2"))) void PaintRowsAvx2(const std::uint8_t* pixelArea, const RowColours& colours,
                                                   std::uint8_t* rows, std::size_t stride)
{
    const ChannelBytes table(colours);
    const Rgb256 channels{_mm256_broadcastsi128_si256(_mm_load_si128(table.Channel(0))),
                          _mm256_broadcastsi128_si256(_mm_load_si128(table.Channel(1))),
                          _mm256_broadcastsi128_si256(_mm_load_si128(table.Channel(2)))};
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    for (int j = 0; j < SCREEN_HEIGHT; ++j) {
        const std::uint8_t* in = pixelArea + static_cast<std::size_t>(j) * ROW_BYTES;
        std::uint8_t* out = rows + stride * static_cast<std::size_t>(j) * Zoom;
        for (int k = 0; k < ROW_BYTES; k += 16, out += SpreadMasks<Zoom>::VECTORS * 16) {
            const __m256i pairs =
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)));
            const __m256i high = _mm256_and_si256(_mm256_srli_epi16(pairs, 4), lowNibble);
            const __m256i low = _mm256_and_si256(pairs, lowNibble);
            const __m256i bothA = _mm256_unpacklo_epi8(high, low);
            const __m256i bothB = _mm256_unpackhi_epi8(high, low);
            const Rgb256 a{_mm256_shuffle_epi8(channels.r, bothA), _mm256_shuffle_epi8(channels.g, bothA),
                           _mm256_shuffle_epi8(channels.b, bothA)};
            const Rgb256 b{_mm256_shuffle_epi8(channels.r, bothB), _mm256_shuffle_epi8(channels.g, bothB),
                           _mm256_shuffle_epi8(channels.b, bothB)};
            const Rgb256 looked[3] = {
                a,
                {_mm256_blend_epi32(a.r, b.r, 0xF0), _mm256_blend_epi32(a.g, b.g, 0xF0),
                 _mm256_blend_epi32(a.b, b.b, 0xF0)},
                b,
            };
            StoreVectorPairs<Zoom>(std::make_integer_sequence<int, SpreadMasks<Zoom>::VECTORS / 2>{}, looked, out,
                                   stride);
        }
    }
}
#undef SS4_SSSE3
#undef SS4_AVX2
#endif

// Zooms beyond the viewer's two are rare (thumbnails, the web page's larger views):
// a plain loop serves them.
void PaintRowsAnyZoom(const std::uint8_t* pixelArea, const RowColours& colours, int zoom, std::uint8_t* rows,
                      std::size_t stride)
{
    const std::size_t rowBytes = std::size_t{SCREEN_WIDTH} * zoom * 3;
    for (int j = 0; j < SCREEN_HEIGHT; ++j) {
        std::uint8_t* row = rows + stride * static_cast<std::size_t>(j) * zoom;
        std::uint8_t* out = row;
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const std::uint8_t byte = pixelArea[static_cast<std::size_t>(j) * ROW_BYTES + x / 2];
            const Colour c = colours[x % 2 == 0 ? byte >> 4 : byte & 0x0F];
            for (int i = 0; i < zoom; ++i) {
                *out++ = RedOf(c);
                *out++ = GreenOf(c);
                *out++ = BlueOf(c);
            }
        }
        for (int copy = 1; copy < zoom; ++copy) std::memcpy(row + stride * copy, row, rowBytes);
    }
}

}  // namespace

bool DecodePathAvailable(DecodePath path)
{
#ifdef SS4_DECODE_X86
    // The compiler's own check also asks whether the system saves the wide registers.
    static const bool hasSsse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    static const bool hasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#else
    constexpr bool hasSsse3 = false, hasAvx2 = false;
#endif
    switch (path) {
    case DecodePath::Portable: return true;
    case DecodePath::Ssse3: return hasSsse3;
    case DecodePath::Avx2: return hasAvx2;
    }
    return false;
}

DecodePath FastestDecodePath()
{
    static const DecodePath fastest = DecodePathAvailable(DecodePath::Avx2)    ? DecodePath::Avx2
                                      : DecodePathAvailable(DecodePath::Ssse3) ? DecodePath::Ssse3
                                                                               : DecodePath::Portable;
    return fastest;
}

std::optional<Clut> DecodeScreenWith(DecodePath path, std::span<const std::uint8_t> screen, int zoom,
                                     const MachinePalette& palette, std::uint8_t* rows, std::size_t stride)
{
    if (!DecodePathAvailable(path) || screen.size() < RENDER_INPUT_SIZE || zoom < 1 || zoom > MAX_DECODE_ZOOM ||
        rows == nullptr || stride < std::size_t{SCREEN_WIDTH} * zoom * 3) {
        return std::nullopt;
    }
    Clut clut{};
    RowColours colours{};
    for (int i = 0; i < CLUT_ENTRIES; ++i) {
        clut[i] = screen[CLUT_OFFSET + i];
        colours[i] = ClutColour(palette, clut[i]);
    }
    const std::uint8_t* pixelArea = screen.data();
#ifdef SS4_DECODE_X86
    if (path == DecodePath::Avx2 && zoom <= 2) {
        zoom == 1 ? PaintRowsAvx2<1>(pixelArea, colours, rows, stride) : PaintRowsAvx2<2>(pixelArea, colours, rows, stride);
        return clut;
    }
    if (path == DecodePath::Ssse3 && zoom <= 2) {
        zoom == 1 ? PaintRowsSsse3<1>(pixelArea, colours, rows, stride)
                  : PaintRowsSsse3<2>(pixelArea, colours, rows, stride);
        return clut;
    }
#endif
    switch (zoom) {
    case 1: PaintRows<1>(pixelArea, colours, rows, stride); break;
    case 2: PaintRows<2>(pixelArea, colours, rows, stride); break;
    default: PaintRowsAnyZoom(pixelArea, colours, zoom, rows, stride); break;
    }
    return clut;
}

std::optional<Clut> DecodeScreen(std::span<const std::uint8_t> screen, int zoom, const MachinePalette& palette,
                                 std::uint8_t* rows, std::size_t stride)
{
    return DecodeScreenWith(FastestDecodePath(), screen, zoom, palette, rows, stride);
}

}  // namespace ss4
