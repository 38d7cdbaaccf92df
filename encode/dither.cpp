#include "encode/dither.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "encode/blur.h"

namespace ss4 {
using namespace tuning;
namespace {

constexpr DiffusionTap FLOYD_STEINBERG[] = {
    {1, 0, 7 / 16.0f}, {-1, 1, 3 / 16.0f}, {0, 1, 5 / 16.0f}, {1, 1, 1 / 16.0f}};
// Atkinson hands on six eighths of the error in equal parts.
constexpr DiffusionTap ATKINSON[] = {{1, 0, 1 / 6.0f},  {2, 0, 1 / 6.0f}, {-1, 1, 1 / 6.0f},
                                     {0, 1, 1 / 6.0f},  {1, 1, 1 / 6.0f}, {0, 2, 1 / 6.0f}};
constexpr DiffusionTap SIERRA_LITE[] = {{1, 0, 2 / 4.0f}, {-1, 1, 1 / 4.0f}, {0, 1, 1 / 4.0f}};
constexpr DiffusionTap JARVIS[] = {
    {1, 0, 7 / 48.0f},  {2, 0, 5 / 48.0f},
    {-2, 1, 3 / 48.0f}, {-1, 1, 5 / 48.0f}, {0, 1, 7 / 48.0f}, {1, 1, 5 / 48.0f}, {2, 1, 3 / 48.0f},
    {-2, 2, 1 / 48.0f}, {-1, 2, 3 / 48.0f}, {0, 2, 5 / 48.0f}, {1, 2, 3 / 48.0f}, {2, 2, 1 / 48.0f}};

constexpr DiffusionKernel KERNELS[] = {
    {Dither::FloydSteinberg, FLOYD_STEINBERG, 1.0f},
    {Dither::Atkinson, ATKINSON, 0.75f},
    {Dither::SierraLite, SIERRA_LITE, 1.0f},
    {Dither::Jarvis, JARVIS, 1.0f},
};

// The furthest row below the current one that any kernel reaches.
constexpr int MAX_KERNEL_ROWS = 2;
constexpr int MAX_KERNEL_REACH = 2;

// The recursive definition: M(2n) = [4M, 4M+2; 4M+3, 4M+1].
template <int N>
constexpr int BayerValue(int x, int y)
{
    if constexpr (N == 1) {
        return 0;
    } else {
        const int h = N / 2;
        const int q = (x >= h ? 1 : 0) + (y >= h ? 1 : 0) * 2;
        constexpr int offsets[4] = {0, 2, 3, 1};
        return 4 * BayerValue<N / 2>(x % h, y % h) + offsets[q];
    }
}

template <int N>
constexpr std::array<std::array<int, N>, N> MakeBayer()
{
    std::array<std::array<int, N>, N> m{};
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) m[y][x] = BayerValue<N>(x, y);
    return m;
}

constexpr auto BAYER4 = MakeBayer<4>();
constexpr auto BAYER8 = MakeBayer<8>();
static_assert(BAYER4[0][0] == 0 && BAYER4[0][2] == 2 && BAYER4[2][0] == 3 && BAYER4[1][1] == 4);

Oklab LabOf(const LinearColour& c) { return FastOklabFromLinear(c[0], c[1], c[2]); }

// The entry of mask nearest to lab in OKLab; ties go to the lower number.
int NearestAmong(const WorkingPalette& palette, const Oklab& lab, std::uint16_t mask)
{
    int best = 0;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (int k = 0; k < CLUT_ENTRIES; ++k) {
        const float dL = lab.L - palette.labL[k], da = lab.a - palette.labA[k], db = lab.b - palette.labB[k];
        const float dk = (mask >> k & 1u) != 0 ? dL * dL + da * da + db * db : std::numeric_limits<float>::infinity();
        const bool closer = dk < bestDistance;
        best = closer ? k : best;
        bestDistance = closer ? dk : bestDistance;
    }
    return best;
}


// Where a pixel p with the error carried to it should aim. What lies outside the
// palette's box is out of reach: aiming there would only pile up error. Some room
// beyond it lets the error that overshoots come back, so that colours inside keep
// their mean.
template <typename Box>
LinearColour AimWithin(const Box& box, const float* p, const float* error, float gain, float edgeRoom = EDGE_ROOM)
{
    LinearColour target{};
    for (int c = 0; c < 3; ++c) {
        const float room = edgeRoom * (box.high[c] - box.low[c]);
        target[c] = std::clamp(std::clamp(p[c], box.low[c], box.high[c]) + error[c] * gain, box.low[c] - room,
                               box.high[c] + room);
    }
    return target;
}


// The entry nearest to lab in OKLab, those outside preferred costing OUTSIDE_SET_COST
// more; ties go to the lower number.
int NearestPreferring(const WorkingPalette& palette, const Oklab& lab, std::uint16_t preferred)
{
    int best = 0;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (int k = 0; k < palette.count; ++k) {
        const float dL = lab.L - palette.labL[k], da = lab.a - palette.labA[k], db = lab.b - palette.labB[k];
        const float d = dL * dL + da * da + db * db + ((preferred >> k & 1u) != 0 ? 0.0f : OUTSIDE_SET_COST);
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

std::vector<std::uint8_t> Diffuse(const LinearImage& picture, std::span<const Colour> byteColours,
                                  const WorkingPalette& palette, const DiffusionKernel& kernel, int strength,
                                  ContrastSets* sets)
{
    const int w = picture.width, h = picture.height;
    std::vector<std::uint8_t> numbers(static_cast<std::size_t>(w) * h);
    // Error rows for this row and the ones below, padded so that taps need no checks.
    const int padded = w + 2 * MAX_KERNEL_REACH;
    std::vector<float> errors(static_cast<std::size_t>(MAX_KERNEL_ROWS + 1) * padded * 3, 0.0f);
    const auto errorAt = [&](int row, int x) {
        return errors.data() + (static_cast<std::size_t>(row % (MAX_KERNEL_ROWS + 1)) * padded + x + MAX_KERNEL_REACH) * 3;
    };
    const float carried = kernel.carried * static_cast<float>(strength) / 100.0f;
    // A narrow palette (a few dark colours) has room in proportion to its size.
    LinearColour room{};
    for (int c = 0; c < 3; ++c) room[c] = std::min(GAMUT_ROOM, EDGE_ROOM * (palette.high[c] - palette.low[c]));
    for (int y = 0; y < h; ++y) {
        const bool rightwards = y % 2 == 0;
        for (int i = 0; i < w; ++i) {
            const int x = rightwards ? i : w - 1 - i;
            const std::size_t at = static_cast<std::size_t>(y) * w + x;
            float* e = errorAt(y, x);
            if (const int exact = ExactNumber(palette, byteColours[at]); exact >= 0) {
                numbers[at] = static_cast<std::uint8_t>(exact);
                e[0] = e[1] = e[2] = 0;
                continue;
            }
            const float* p = picture.Pixel(x, y);
            LinearColour target{};
            for (int c = 0; c < 3; ++c) target[c] = std::clamp(p[c] + e[c], palette.low[c] - room[c], palette.high[c] + room[c]);
            // The entry is chosen for the target as it is, a channel below black
            // included: clamping each channel first would show a dark colour that owes
            // red as one that does not, take an entry with the red it owes, and leave
            // that error to pile up until the room drops it, so that the local mean
            // drifts (a navy shadow goes charcoal). Only where the cone responses
            // themselves fall below zero does OKLab's cube root stop at black.
            const Oklab aim = LabOf(target);
            // The set is the pixel's own colour's, not the target's: carried error
            // then reaches beyond it only when it must, never for a white dot on a
            // mid-tone or a saturated speck on a grey.
            const int k = sets != nullptr ? NearestPreferring(palette, aim, sets->Of(byteColours[at])) : NearestNumber(palette, aim);
            e[0] = e[1] = e[2] = 0;
            numbers[at] = static_cast<std::uint8_t>(k);
            const float q[3] = {(target[0] - palette.linear[k][0]) * carried,
                                (target[1] - palette.linear[k][1]) * carried,
                                (target[2] - palette.linear[k][2]) * carried};
            for (const DiffusionTap& tap : kernel.taps) {
                const int xx = x + (rightwards ? tap.dx : -tap.dx);
                if (xx < 0 || xx >= w || y + tap.dy >= h) continue;
                float* t = errorAt(y + tap.dy, xx);
                t[0] += q[0] * tap.weight;
                t[1] += q[1] * tap.weight;
                t[2] += q[2] * tap.weight;
            }
        }
    }
    return numbers;
}

// The methods that take each pixel on its own, top row first: a pixel that is exactly
// a palette colour keeps it, choose(x, y, at) numbers the others.
template <typename Choose>
std::vector<std::uint8_t> EachPixel(const LinearImage& picture, std::span<const Colour> byteColours,
                                    const WorkingPalette& palette, Choose choose)
{
    std::vector<std::uint8_t> numbers(static_cast<std::size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * picture.width + x;
            const int exact = ExactNumber(palette, byteColours[at]);
            numbers[at] = static_cast<std::uint8_t>(exact >= 0 ? exact : choose(x, y, at));
        }
    }
    return numbers;
}

std::vector<std::uint8_t> Undithered(const LinearImage& picture, std::span<const Colour> byteColours,
                                     const WorkingPalette& palette)
{
    return EachPixel(picture, byteColours, palette, [&](int x, int y, std::size_t) {
        const float* p = picture.Pixel(x, y);
        return NearestNumber(palette, FastOklabFromLinear(p[0], p[1], p[2]));
    });
}

// How far apart the palette's colours lie: the median distance from each to its
// nearest other one, which sets the amplitude of Bayer's thresholds.
float Spacing(const WorkingPalette& palette)
{
    if (palette.count < 2) return 0;
    std::vector<float> nearest;
    for (int i = 0; i < palette.count; ++i) {
        float best = std::numeric_limits<float>::max();
        for (int j = 0; j < palette.count; ++j) {
            if (j != i) best = std::min(best, Distance(palette.lab[i], palette.lab[j]));
        }
        nearest.push_back(best);
    }
    const auto middle = nearest.begin() + static_cast<std::ptrdiff_t>(nearest.size() / 2);
    std::nth_element(nearest.begin(), middle, nearest.end());
    return nearest[nearest.size() / 2];
}

// Bayer's thresholds move each pixel's lightness before the nearest colour is taken.
template <int N>
std::vector<std::uint8_t> Bayer(const LinearImage& picture, std::span<const Colour> byteColours,
                                const WorkingPalette& palette, const std::array<std::array<int, N>, N>& matrix,
                                int strength)
{
    const float amplitude = Spacing(palette) * static_cast<float>(strength) / 100.0f;
    return EachPixel(picture, byteColours, palette, [&](int x, int y, std::size_t) {
        const float* p = picture.Pixel(x, y);
        Oklab lab = FastOklabFromLinear(p[0], p[1], p[2]);
        const float t = (static_cast<float>(matrix[y % N][x % N]) + 0.5f) / (N * N) - 0.5f;
        lab.L += t * amplitude;
        return NearestNumber(palette, lab);
    });
}

// Knoll's pattern dithering: for each pixel a list of colours whose mean in linear light
// comes closest to it, ordered by lightness, from which the threshold matrix picks one.
constexpr int PATTERN_CANDIDATES = 16;

std::vector<std::uint8_t> Pattern(const LinearImage& picture, std::span<const Colour> byteColours,
                                  const WorkingPalette& palette, int strength, MixCache& mixes)
{
    std::array<int, CLUT_ENTRIES> rank{};
    for (int i = 0; i < palette.count; ++i) {
        for (int j = 0; j < palette.count; ++j) {
            const bool darker = palette.lab[j].L < palette.lab[i].L || (palette.lab[j].L == palette.lab[i].L && j < i);
            if (darker) ++rank[i];
        }
    }
    const float gain = static_cast<float>(strength) / 100.0f;
    // A photo repeats its colours often: each colour's list is kept in a small cache.
    struct CacheSlot {
        Colour colour = 0xFFFFFFFFu;
        std::array<std::uint8_t, PATTERN_CANDIDATES> candidates{};
    };
    constexpr std::size_t CACHE_SLOTS = 16384;
    std::vector<CacheSlot> cache(CACHE_SLOTS);
    return EachPixel(picture, byteColours, palette, [&](int x, int y, std::size_t at) {
        // Each colour's list holds only the colours that mix it, so that no threshold
        // picks a white dot on a mid-tone or a saturated speck on a grey.
        // Colours within a step of four a channel share the list of the step's middle.
        const Colour colour = (byteColours[at] & 0xFCFCFCu) | 0x020202u;
        CacheSlot& slot = cache[(colour * 2654435761u >> 12) % CACHE_SLOTS];
        auto& candidates = slot.candidates;
        if (slot.colour != colour) {
            slot.colour = colour;
            // The list of the colour as its 8-bit value, so that it is the same
            // whichever pixel of that colour filled the slot.
            const float p[3] = {LinearOfByte(RedOf(colour)), LinearOfByte(GreenOf(colour)), LinearOfByte(BlueOf(colour))};
            float error[3] = {0, 0, 0};
            const ColourMix& near = mixes.Of(colour);
            for (int i = 0; i < PATTERN_CANDIDATES; ++i) {
                const LinearColour attempt = AimWithin(near, p, error, gain);
                const int k = NearestAmong(palette, LabOf(attempt), near.mask);
                candidates[i] = static_cast<std::uint8_t>(k);
                for (int c = 0; c < 3; ++c) error[c] += p[c] - palette.linear[k][c];
            }
            std::sort(candidates.begin(), candidates.end(),
                      [&rank](std::uint8_t a, std::uint8_t b) { return rank[a] < rank[b]; });
        }
        return static_cast<int>(candidates[BAYER8[y % 8][x % 8] * PATTERN_CANDIDATES / 64]);
    });
}

}  // namespace

std::span<const DiffusionKernel> DiffusionKernels() { return KERNELS; }

const DiffusionKernel* KernelOf(Dither method)
{
    for (const DiffusionKernel& k : KERNELS) {
        if (k.method == method) return &k;
    }
    return nullptr;
}

ColourMix MixOf(const WorkingPalette& palette, const float* linear, int maxSteps)
{
    ColourMix mix;
    mix.low = {1, 1, 1};
    mix.high = {0, 0, 0};
    float error[3] = {0, 0, 0};
    // A colour close to one entry takes only that one in the first steps, and one beside
    // a pair may not yet have met the entry that encloses it: the run goes on until the
    // mean of what it took comes close, so that the area keeps its mean instead of
    // turning into a flat patch with a contour.
    const auto enclosed = [&] {
        const float limit = MIX_TOLERANCE * static_cast<float>(mix.steps);
        return std::abs(error[0]) < limit && std::abs(error[1]) < limit && std::abs(error[2]) < limit;
    };
    while (mix.steps < MIX_STEPS || (!enclosed() && mix.steps < maxSteps)) {
        const LinearColour attempt = AimWithin(palette, linear, error, 1.0f, 0.0f);
        const int k = NearestNumber(palette, LabOf(attempt));
        for (int c = 0; c < 3; ++c) error[c] += linear[c] - palette.linear[k][c];
        if (mix.counts[k]++ == 0) {
            mix.mask |= static_cast<std::uint16_t>(1u << k);
            for (int c = 0; c < 3; ++c) {
                mix.low[c] = std::min(mix.low[c], palette.linear[k][c]);
                mix.high[c] = std::max(mix.high[c], palette.linear[k][c]);
            }
        }
        ++mix.steps;
    }
    for (int c = 0; c < 3; ++c) mix.mean[c] = linear[c] - error[c] / static_cast<float>(mix.steps);
    return mix;
}

namespace {

using Vector = std::array<float, 3>;

Vector Minus(const LinearColour& a, const LinearColour& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float Dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }


// Whether the hull of the corners (1 to 4 entries' linear colours) holds c, within
// HULL_SLACK of it. The corners are taken as a point, a segment, a triangle or a
// tetrahedron; a flat tetrahedron holds nothing, its faces being tried as triangles.
bool HullHolds(std::span<const LinearColour* const> corners, const float* c, float* weights = nullptr)
{
    const LinearColour& o = *corners[0];
    const Vector d = {c[0] - o[0], c[1] - o[1], c[2] - o[2]};
    if (corners.size() == 1) {
        if (weights != nullptr) weights[0] = 1;
        return Dot(d, d) <= HULL_SLACK * HULL_SLACK;
    }
    if (corners.size() == 2) {
        const Vector u = Minus(*corners[1], o);
        const float uu = Dot(u, u);
        if (uu <= 0) return false;
        const float t = Dot(d, u) / uu;
        if (t < -WEIGHT_SLACK || t > 1 + WEIGHT_SLACK) return false;
        const Vector r = {d[0] - t * u[0], d[1] - t * u[1], d[2] - t * u[2]};
        if (weights != nullptr) {
            weights[0] = 1 - t;
            weights[1] = t;
        }
        return Dot(r, r) <= HULL_SLACK * HULL_SLACK;
    }
    if (corners.size() == 3) {
        const Vector u = Minus(*corners[1], o), v = Minus(*corners[2], o);
        const float uu = Dot(u, u), uv = Dot(u, v), vv = Dot(v, v);
        const float det = uu * vv - uv * uv;
        if (det <= 1e-6f * uu * vv) return false;  // three colours in a line: the pairs hold what they do
        const float du = Dot(d, u), dv = Dot(d, v);
        const float s = (vv * du - uv * dv) / det, t = (uu * dv - uv * du) / det;
        if (s < -WEIGHT_SLACK || t < -WEIGHT_SLACK || s + t > 1 + WEIGHT_SLACK) return false;
        const Vector r = {d[0] - s * u[0] - t * v[0], d[1] - s * u[1] - t * v[1], d[2] - s * u[2] - t * v[2]};
        if (weights != nullptr) {
            weights[0] = 1 - s - t;
            weights[1] = s;
            weights[2] = t;
        }
        return Dot(r, r) <= HULL_SLACK * HULL_SLACK;
    }
    const Vector u = Minus(*corners[1], o), v = Minus(*corners[2], o), w = Minus(*corners[3], o);
    // Cramer's rule on d = s u + t v + r w.
    const auto cross = [](const Vector& a, const Vector& b) {
        return Vector{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const Vector vw = cross(v, w);
    const float det = Dot(u, vw);
    const float scale = std::sqrt(Dot(u, u) * Dot(v, v) * Dot(w, w));
    if (std::abs(det) <= 1e-4f * scale) return false;
    const float s = Dot(d, vw) / det, t = Dot(u, cross(d, w)) / det, r = Dot(u, cross(v, d)) / det;
    if (weights != nullptr) {
        weights[0] = 1 - s - t - r;
        weights[1] = s;
        weights[2] = t;
        weights[3] = r;
    }
    return s >= -WEIGHT_SLACK && t >= -WEIGHT_SLACK && r >= -WEIGHT_SLACK && s + t + r <= 1 + WEIGHT_SLACK;
}

// The set among the n entries nearest the colour whose mix holds it with the least
// spread in OKLab: each member's squared distance from the colour, weighed by its share
// of the mix, hue and chroma weighed by MIX_HUE_WEIGHT beside lightness, so that a mix
// of about the right lightness and the wrong hue (charcoal for navy, pure red in skin)
// costs what the eye sees.
std::uint16_t LeastContrastSetOf(const WorkingPalette& palette, const float* linear,
                                 const std::array<std::pair<float, int>, CLUT_ENTRIES>& order, int n)
{
    const Oklab lab = LabOf({linear[0], linear[1], linear[2]});
    std::array<int, CLUT_ENTRIES> near{};
    std::array<float, CLUT_ENTRIES> spread{};
    for (int i = 0; i < n; ++i) {
        near[i] = order[i].second;
        const Oklab& e = palette.lab[near[i]];
        const float dL = e.L - lab.L, da = e.a - lab.a, db = e.b - lab.b;
        spread[i] = dL * dL + MIX_HUE_WEIGHT * (da * da + db * db);
    }
    // A mix costs at least the least spread among its members, which with the hue
    // weighed apart from lightness need not be its nearest one's.
    std::array<float, CLUT_ENTRIES> leastFrom{};
    for (int i = n - 1; i >= 0; --i) leastFrom[i] = i + 1 < n ? std::min(spread[i], leastFrom[i + 1]) : spread[i];
    std::uint16_t best = 0;
    float bestCost = std::numeric_limits<float>::infinity();
    float w[4];
    const auto consider = [&](std::initializer_list<int> members) {
        std::array<const LinearColour*, 4> corners{};
        std::size_t m = 0;
        for (int i : members) corners[m++] = &palette.linear[near[i]];
        // A colour beyond the corners' box, by more than the slack the hull test allows,
        // lies beyond their hull: most sets are ruled out here, cheaply.
        for (int c = 0; c < 3; ++c) {
            float low = (*corners[0])[c], high = low;
            for (std::size_t k = 1; k < m; ++k) {
                low = std::min(low, (*corners[k])[c]);
                high = std::max(high, (*corners[k])[c]);
            }
            const float margin = HULL_SLACK + 3 * WEIGHT_SLACK * (high - low);
            if (linear[c] < low - margin || linear[c] > high + margin) return;
        }
        if (!HullHolds(std::span(corners).first(m), linear, w)) return;
        // Of sets that mix the colour alike, the one of fewer entries: an entry of no
        // weight in the mix is none of it. A weight a little below 0 (a colour just
        // beyond the set's hull) costs as much as above it, so that such a set does
        // not pass for a quiet one.
        float cost = SET_MEMBER_COST * static_cast<float>(m);
        m = 0;
        for (int i : members) cost += std::abs(w[m++]) * spread[i];
        if (cost < bestCost) {
            bestCost = cost;
            best = 0;
            for (int i : members) best |= static_cast<std::uint16_t>(1u << near[i]);
        }
    };
    // The candidates come nearest first, and a mix costs at least what its least spread
    // member does: once that reaches the best cost, no later set can beat it.
    for (int i = 0; i < n && leastFrom[i] + 2 * SET_MEMBER_COST < bestCost; ++i) {
        for (int j = i + 1; j < n; ++j) {
            consider({i, j});
            for (int k = j + 1; k < n; ++k) {
                consider({i, j, k});
                for (int l = k + 1; l < n; ++l) consider({i, j, k, l});
            }
        }
    }
    return best;
}

}  // namespace

std::uint16_t LeastContrastSet(const WorkingPalette& palette, const float* linear)
{
    const Oklab lab = LabOf({linear[0], linear[1], linear[2]});
    std::array<std::pair<float, int>, CLUT_ENTRIES> order{};
    for (int k = 0; k < palette.count; ++k) order[k] = {DistanceSquared(lab, palette.lab[k]), k};
    std::sort(order.begin(), order.begin() + palette.count);
    const int nearest = order[0].second;
    const LinearColour* single[] = {&palette.linear[nearest]};
    if (HullHolds(single, linear)) return static_cast<std::uint16_t>(1u << nearest);
    // The nearest entries first; a colour that only far ones hold (a dark olive that
    // only black, olive and a bright yellow make) looks among more of them.
    const int first = std::min(CONTRAST_CANDIDATES, palette.count), wider = std::min(CONTRAST_REACH, palette.count);
    if (const std::uint16_t set = LeastContrastSetOf(palette, linear, order, first); set != 0) return set;
    if (wider > first) {
        if (const std::uint16_t set = LeastContrastSetOf(palette, linear, order, wider); set != 0) return set;
    }
    // Beyond every hull of them: no preference.
    return static_cast<std::uint16_t>((1u << palette.count) - 1);
}

ContrastSets::ContrastSets(const WorkingPalette& palette, std::size_t pixels)
    : palette_(palette), slots_(std::bit_ceil(std::clamp<std::size_t>(pixels / 2, 1024, 16384)))
{
}

std::uint16_t ContrastSets::Of(Colour colour)
{
    colour = (colour & 0xF8F8F8u) | 0x040404u;
    Slot& slot = slots_[(colour * 2654435761u >> 12) & (slots_.size() - 1)];
    if (slot.colour != colour) {
        slot.colour = colour;
        const float p[3] = {LinearOfByte(RedOf(colour)), LinearOfByte(GreenOf(colour)), LinearOfByte(BlueOf(colour))};
        slot.mask = LeastContrastSet(palette_, p);
    }
    return slot.mask;
}

MixCache::MixCache(const WorkingPalette& palette, std::size_t pixels)
    : palette_(palette), slots_(std::bit_ceil(std::clamp<std::size_t>(pixels / 4, 64, 8192)))
{
}

const ColourMix& MixCache::Of(Colour colour)
{
    // Colours a step of two bits apart a channel share a mix, that of their middle.
    colour = (colour & 0xFCFCFCu) | 0x020202u;
    Slot& slot = slots_[(colour * 2654435761u >> 12) & (slots_.size() - 1)];
    if (slot.colour != colour) {
        slot.colour = colour;
        const float p[3] = {LinearOfByte(RedOf(colour)), LinearOfByte(GreenOf(colour)), LinearOfByte(BlueOf(colour))};
        slot.mix = MixOf(palette_, p, PATTERN_MIX_STEPS);
    }
    return slot.mix;
}

std::vector<float> Smoothness(const LinearImage& picture)
{
    const int w = picture.width, h = picture.height;
    std::vector<float> smooth(static_cast<std::size_t>(std::max(w, 0)) * std::max(h, 0));
    if (picture.Empty()) return smooth;
    std::vector<float> blurred = picture.pixels;
    BlurLinear(blurred, w, h);
    std::vector<float> L(smooth.size());
    for (std::size_t i = 0; i < L.size(); ++i) L[i] = FastOklabFromLinear(blurred[3 * i], blurred[3 * i + 1], blurred[3 * i + 2]).L;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto at = [&](int xx, int yy) { return L[static_cast<std::size_t>(std::clamp(yy, 0, h - 1)) * w + std::clamp(xx, 0, w - 1)]; };
            const float gx = (at(x + 1, y) - at(x - 1, y)) / (x > 0 && x < w - 1 ? 2.0f : 1.0f);
            const float gy = (at(x, y + 1) - at(x, y - 1)) / (y > 0 && y < h - 1 ? 2.0f : 1.0f);
            // Half way at FLAT_GRADIENT, falling smoothly beyond.
            const float r2 = (gx * gx + gy * gy) / (FLAT_GRADIENT * FLAT_GRADIENT);
            smooth[static_cast<std::size_t>(y) * w + x] = 1.0f / (1.0f + r2 * r2);
        }
    }
    return smooth;
}

std::vector<std::uint8_t> DitherPicture(const LinearImage& picture, std::span<const Colour> byteColours,
                                        const WorkingPalette& palette, Dither method, int strength,
                                        ContrastSets* sharedSets, MixCache* sharedMixes, Mixing mixing)
{
    strength = std::clamp(strength, 0, 100);
    if (strength == 0) method = Dither::None;
    if (const DiffusionKernel* kernel = KernelOf(method)) {
        if (mixing == Mixing::Nearest) return Diffuse(picture, byteColours, palette, *kernel, strength, nullptr);
        std::optional<ContrastSets> own;
        ContrastSets& sets = sharedSets != nullptr ? *sharedSets : own.emplace(palette, byteColours.size());
        return Diffuse(picture, byteColours, palette, *kernel, strength, &sets);
    }
    switch (method) {
    case Dither::Bayer4: return Bayer<4>(picture, byteColours, palette, BAYER4, strength);
    case Dither::Bayer8: return Bayer<8>(picture, byteColours, palette, BAYER8, strength);
    case Dither::Pattern: {
        std::optional<MixCache> own;
        MixCache& mixes = sharedMixes != nullptr ? *sharedMixes : own.emplace(palette, byteColours.size());
        return Pattern(picture, byteColours, palette, strength, mixes);
    }
    default: return Undithered(picture, byteColours, palette);
    }
}

}  // namespace ss4
