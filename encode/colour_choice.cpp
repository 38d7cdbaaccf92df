#include "encode/colour_choice.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

#include "encode/dither.h"
#include "encode/kmeans.h"
#include "encode/objective.h"
#include "encode/scorer.h"

namespace ss4 {
namespace {

std::vector<std::uint8_t> FixedEntries(const EncodeOptions& options)
{
    std::vector<std::uint8_t> fixed;
    for (int entry : options.fixedPalette) {
        if (fixed.size() == CLUT_ENTRIES) break;
        fixed.push_back(static_cast<std::uint8_t>(entry & (PALETTE_ENTRIES - 1)));
    }
    return fixed;
}

int EntriesWanted(const EncodeOptions& options, std::size_t fixed)
{
    return std::clamp(std::max(options.colours, static_cast<int>(fixed)), 1, CLUT_ENTRIES);
}

bool Contains(std::span<const std::uint8_t> entries, std::uint8_t entry)
{
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// The chosen entries (those behind the fixed ones) from dark to light.
void SortChosen(std::vector<std::uint8_t>& entries, std::size_t fixed)
{
    const auto& lab = MachineLab();
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(fixed), entries.end(), [&lab](std::uint8_t a, std::uint8_t b) {
        return lab[a].L != lab[b].L ? lab[a].L < lab[b].L : a < b;
    });
}

// The machine colours nearest to lab that the palette does not hold yet, nearest first.
std::vector<std::uint8_t> NearestFree(const Oklab& lab, std::span<const std::uint8_t> taken, std::size_t count)
{
    const auto& machine = MachineLab();
    std::vector<std::pair<float, std::uint8_t>> order;
    for (int i = 0; i < PALETTE_ENTRIES; ++i) {
        if (!Contains(taken, static_cast<std::uint8_t>(i))) order.push_back({DistanceSquared(lab, machine[i]), static_cast<std::uint8_t>(i)});
    }
    count = std::min(count, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end());
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(order[i].second);
    return out;
}

// Candidates for each chosen entry in a swap: its nearest free machine colours.
constexpr std::size_t SWAP_CANDIDATES = 6;

// A palette's score: the picture dithered with it, measured against the picture.
class Trial {
public:
    // scale: the picture's size against the screen's, which sets its samples per degree.
    Trial(const LinearImage& picture, double scale, Dither method, int strength)
        : picture_(picture), colours_(ByteColours(picture)), smooth_(SmoothAreas(picture)),
          scorer_(picture, scale), method_(method),
          strength_(strength)
    {
    }

    double Score(const std::vector<std::uint8_t>& entries) const { return Terms(entries).Total(); }

    ObjectiveTerms Terms(const std::vector<std::uint8_t>& entries) const
    {
        const WorkingPalette palette = MakeWorkingPalette(entries);
        return TermsOf(Numbers(palette), palette);
    }

    std::vector<std::uint8_t> Numbers(const WorkingPalette& palette) const
    {
        return DitherPicture(picture_, colours_, palette, method_, strength_, smooth_);
    }

    ObjectiveTerms TermsOf(std::span<const std::uint8_t> numbers, const WorkingPalette& palette) const
    {
        return scorer_.TermsOfNumbers(numbers, std::span(palette.linear).first(palette.count));
    }

    const LinearImage& Picture() const { return picture_; }
    const ScreenScorer& Blurred() const { return scorer_.Blurred(); }

private:
    const LinearImage& picture_;
    std::vector<Colour> colours_;
    std::vector<std::uint8_t> smooth_;
    EncoderObjective scorer_;
    Dither method_;
    int strength_;
};

// How well a palette mixes a colour: how far the colours that error diffusion takes
// for it lie from it (the speckle a smooth area of it shows) and how far their mean
// does (the error left).
constexpr float MEAN_WEIGHT = 2;
// Shorter runs than the dithering's, for speed: what is still far then costs anyway.
constexpr int COST_MIX_STEPS = 12;

float MixCost(const WorkingPalette& palette, const LinearColour& p, const Oklab& lab)
{
    const ColourMix mix = MixOf(palette, p.data(), COST_MIX_STEPS);
    float spread = 0;
    for (int k = 0; k < palette.count; ++k) {
        if (mix.counts[k] != 0) spread += static_cast<float>(mix.counts[k]) * Distance(palette.lab[k], lab);
    }
    return spread / static_cast<float>(mix.steps) + MEAN_WEIGHT * Distance(FastOklabFromLinear(mix.mean[0], mix.mean[1], mix.mean[2]), lab);
}

constexpr std::size_t MAX_MIX_POINTS = 384;

struct MixPoint {
    LinearColour linear;
    Oklab lab;
    float weight;
};

// The picture's colours in bins of 4 bits a channel, as linear means; a pixel of a
// smooth area weighs more, since speckle shows there.
std::vector<MixPoint> MixPoints(const LinearImage& picture, std::span<const Colour> byteColours)
{
    constexpr int BINS = 16 * 16 * 16;
    constexpr float SMOOTH_WEIGHT = 3;
    const std::vector<std::uint8_t> smooth = SmoothAreas(picture);
    std::vector<std::array<double, 5>> sums(BINS, {0, 0, 0, 0, 0});
    for (std::size_t i = 0; i < byteColours.size(); ++i) {
        const Colour c = byteColours[i];
        const int bin = (RedOf(c) >> 4) << 8 | (GreenOf(c) >> 4) << 4 | (BlueOf(c) >> 4);
        const float* p = picture.pixels.data() + 3 * i;
        auto& s = sums[bin];
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
        s[3] += 1;
        s[4] += 1 + (smooth[i] != 0 ? SMOOTH_WEIGHT : 0);
    }
    std::vector<MixPoint> points;
    for (const auto& s : sums) {
        if (s[3] == 0) continue;
        const LinearColour mean{static_cast<float>(s[0] / s[3]), static_cast<float>(s[1] / s[3]), static_cast<float>(s[2] / s[3])};
        points.push_back({mean, OklabFromLinear(mean[0], mean[1], mean[2]), static_cast<float>(s[4])});
    }
    // The heaviest colours, for speed: the many rare ones weigh little.
    if (points.size() > MAX_MIX_POINTS) {
        std::stable_sort(points.begin(), points.end(), [](const MixPoint& a, const MixPoint& b) { return a.weight > b.weight; });
        points.resize(MAX_MIX_POINTS);
    }
    return points;
}

// Stops once the cost passes limit: the candidates that cost more are of no use, and
// most of them do.
double MixCostOf(const std::vector<MixPoint>& points, std::span<const std::uint8_t> entries,
                 double limit = std::numeric_limits<double>::infinity())
{
    const WorkingPalette palette = MakeWorkingPalette(entries);
    double cost = 0;
    for (const MixPoint& p : points) {
        cost += p.weight * MixCost(palette, p.linear, p.lab);
        if (cost > limit) break;
    }
    return cost;
}

// Where a smooth gradient crosses the gap between two chosen colours, an entry spent on
// what mixes it calms the dither: each chosen entry may move to the machine colour
// nearest a colour the palette mixes worst, or to one of its own neighbours, when the
// picture's colours as a whole then mix better.
// A second round, with the worst-mixed colours found afresh, still finds much.
constexpr std::size_t WORST_COLOURS = 4;
constexpr int MIX_ROUNDS = 2;
constexpr std::size_t MIX_NEIGHBOURS = 3;

void RefineForMixing(const std::vector<MixPoint>& points, std::vector<std::uint8_t>& entries, std::size_t fixed)
{
    if (points.empty() || entries.size() <= fixed) return;
    // The worst-mixed colours, each snapped to its nearest free machine colour; their
    // costs add up to the table's (as MixCostOf adds them).
    const WorkingPalette palette = MakeWorkingPalette(entries);
    std::vector<std::pair<float, std::size_t>> worst;
    double best = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float cost = points[i].weight * MixCost(palette, points[i].linear, points[i].lab);
        best += cost;
        worst.push_back({-cost, i});
    }
    const std::size_t m = std::min(WORST_COLOURS, worst.size());
    std::partial_sort(worst.begin(), worst.begin() + static_cast<std::ptrdiff_t>(m), worst.end());
    std::vector<std::uint8_t> wanted;
    for (std::size_t i = 0; i < m; ++i) {
        for (std::uint8_t c : NearestFree(points[worst[i].second].lab, entries, 1)) {
            if (!Contains(wanted, c)) wanted.push_back(c);
        }
    }
    for (std::size_t slot = fixed; slot < entries.size(); ++slot) {
        std::uint8_t keep = entries[slot];
        std::vector<std::uint8_t> candidates = NearestFree(MachineLab()[entries[slot]], entries, MIX_NEIGHBOURS);
        for (std::uint8_t c : wanted) {
            if (!Contains(candidates, c) && !Contains(entries, c)) candidates.push_back(c);
        }
        for (std::uint8_t candidate : candidates) {
            entries[slot] = candidate;
            const double cost = MixCostOf(points, entries, best);
            if (cost < best) {
                best = cost;
                keep = candidate;
            }
        }
        entries[slot] = keep;
    }
}

// A small region of a colour of its own (a brown picture on a white table) weighs too
// little in the clusters to get an entry, and the swaps look only near the entries
// there are. So the regions the dithered picture serves worst, by error summed over
// the area, each offer the machine colour nearest their colour, when no entry is near
// it yet.
constexpr int REGION_SIZE = 8;          // pixels a side, at half size
constexpr std::size_t WORST_REGIONS = 6;
constexpr std::size_t FAR_COLOURS = 2;  // tried at most
// In OKLab, from every entry: what lies nearer, the swaps reach.
constexpr float FAR_DISTANCE = 0.1f;
// A far colour takes the place of one of the entries the picture would miss least.
constexpr std::size_t FAR_SLOTS = 2;

float NearestEntryDistance(std::span<const std::uint8_t> entries, std::uint8_t colour)
{
    const auto& machine = MachineLab();
    float nearest = std::numeric_limits<float>::max();
    for (std::uint8_t e : entries) nearest = std::min(nearest, Distance(machine[e], machine[colour]));
    return nearest;
}

std::vector<std::uint8_t> FarColours(const ScreenScorer& blurred, std::span<const std::uint8_t> numbers,
                                     const WorkingPalette& palette, std::span<const std::uint8_t> entries)
{
    const int w = blurred.Width(), h = blurred.Height();
    const std::vector<Oklab>& lab = blurred.SourceLab();
    const std::vector<float> error = blurred.DistancesOfNumbers(numbers, std::span(palette.linear).first(palette.count));
    const int across = (w + REGION_SIZE - 1) / REGION_SIZE, down = (h + REGION_SIZE - 1) / REGION_SIZE;
    const auto eachPixel = [&](int region, auto&& f) {
        const int rx = region % across, ry = region / across;
        for (int y = ry * REGION_SIZE; y < std::min(h, (ry + 1) * REGION_SIZE); ++y) {
            for (int x = rx * REGION_SIZE; x < std::min(w, (rx + 1) * REGION_SIZE); ++x) f(static_cast<std::size_t>(y) * w + x);
        }
    };
    std::vector<std::pair<float, int>> regions;
    for (int region = 0; region < across * down; ++region) {
        float sum = 0;
        eachPixel(region, [&](std::size_t i) { sum += error[i]; });
        regions.push_back({-sum, region});
    }
    std::sort(regions.begin(), regions.end());
    std::vector<int> taken;
    std::vector<std::uint8_t> out;
    for (const auto& worst : regions) {
        const int region = worst.second;
        if (taken.size() == WORST_REGIONS || out.size() == FAR_COLOURS) break;
        // A region beside one taken is most likely the same object.
        const bool beside = std::any_of(taken.begin(), taken.end(), [&](int t) {
            return std::abs(t % across - region % across) <= 1 && std::abs(t / across - region / across) <= 1;
        });
        if (beside) continue;
        taken.push_back(region);
        // Its colour as its worst-served pixels have it.
        double L = 0, a = 0, b = 0, total = 0;
        eachPixel(region, [&](std::size_t i) {
            L += error[i] * lab[i].L;
            a += error[i] * lab[i].a;
            b += error[i] * lab[i].b;
            total += error[i];
        });
        if (total <= 0) continue;
        const Oklab colour{static_cast<float>(L / total), static_cast<float>(a / total), static_cast<float>(b / total)};
        const std::uint8_t candidate = NearestFree(colour, entries, 1).front();
        if (NearestEntryDistance(entries, candidate) >= FAR_DISTANCE && !Contains(out, candidate)) out.push_back(candidate);
    }
    return out;
}

// The chosen slots whose entries the dithered picture would miss least, first: for
// each pixel, how much farther from its colour the nearest other entry lies.
std::vector<std::size_t> CheapestSlots(const LinearImage& picture, std::span<const std::uint8_t> numbers,
                                       std::span<const std::uint8_t> entries, std::size_t fixed)
{
    const auto& machine = MachineLab();
    std::vector<double> loss(entries.size(), 0.0);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const float* p = picture.pixels.data() + 3 * i;
        const Oklab lab = FastOklabFromLinear(p[0], p[1], p[2]);
        const std::size_t k = numbers[i];
        float other = std::numeric_limits<float>::max();
        for (std::size_t t = 0; t < entries.size(); ++t) {
            if (t != k) other = std::min(other, Distance(lab, machine[entries[t]]));
        }
        loss[k] += std::max(0.0f, other - Distance(lab, machine[entries[k]]));
    }
    std::vector<std::pair<double, std::size_t>> order;
    for (std::size_t slot = fixed; slot < entries.size(); ++slot) order.push_back({loss[slot], slot});
    std::sort(order.begin(), order.end());
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < order.size() && i < FAR_SLOTS; ++i) out.push_back(order[i].second);
    return out;
}

// Tries the far colours at half size, where a small region still shows, and keeps one
// only when it lowers both terms of the objective: the trials' small sizes judge the
// blurred measure and the eye's differently from the screen's own size, and a change
// that buys one with the other there often loses at full size. Returns the score of
// the table it leaves.
double AddFarColours(const Trial& atHalf, std::vector<std::uint8_t>& entries, std::size_t fixed)
{
    const WorkingPalette palette = MakeWorkingPalette(entries);
    const std::vector<std::uint8_t> numbers = atHalf.Numbers(palette);
    ObjectiveTerms best = atHalf.TermsOf(numbers, palette);
    if (entries.size() <= fixed + 1) return best.Total();
    const std::vector<std::uint8_t> colours = FarColours(atHalf.Blurred(), numbers, palette, entries);
    if (colours.empty()) return best.Total();
    const std::vector<std::size_t> slots = CheapestSlots(atHalf.Picture(), numbers, entries, fixed);
    for (std::uint8_t candidate : colours) {
        std::size_t keep = entries.size();
        for (std::size_t slot : slots) {
            const std::uint8_t old = entries[slot];
            entries[slot] = candidate;
            const ObjectiveTerms terms = atHalf.Terms(entries);
            entries[slot] = old;
            if (terms.eye < best.eye && terms.blurred < best.blurred) {
                best = terms;
                keep = slot;
            }
        }
        if (keep < entries.size()) entries[keep] = candidate;
    }
    return best.Total();
}

}  // namespace

WorkingPalette ExactColours(std::span<const Colour> byteColours, const EncodeOptions& options)
{
    std::vector<std::uint8_t> entries = FixedEntries(options);
    const std::size_t fixed = entries.size();
    const int wanted = EntriesWanted(options, fixed);
    std::vector<Colour> colours(byteColours.begin(), byteColours.end());
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    for (Colour c : colours) {
        const auto* found = std::find(MACHINE_PALETTE.begin(), MACHINE_PALETTE.end(), c);
        if (found == MACHINE_PALETTE.end()) return {};
        const auto entry = static_cast<std::uint8_t>(found - MACHINE_PALETTE.begin());
        if (Contains(entries, entry)) continue;
        if (static_cast<int>(entries.size()) == wanted) return {};
        entries.push_back(entry);
    }
    if (entries.empty()) return {};
    SortChosen(entries, fixed);
    return MakeWorkingPalette(entries);
}

WorkingPalette ChooseColours(const LinearImage& picture, std::span<const Colour> byteColours,
                             const EncodeOptions& options, Dither method)
{
    if (WorkingPalette exact = ExactColours(byteColours, options); exact.count > 0) return exact;

    std::vector<std::uint8_t> entries = FixedEntries(options);
    const std::size_t fixed = entries.size();
    const int wanted = EntriesWanted(options, fixed) - static_cast<int>(fixed);
    if (wanted <= 0 || picture.Empty()) {
        if (entries.empty()) entries.push_back(0);
        return MakeWorkingPalette(entries);
    }

    const std::vector<WeightedColour> points = Histogram(picture, byteColours);
    for (const WeightedColour& centre : Clusters(points, std::span(entries).first(fixed), wanted)) {
        entries.push_back(NearestFree(centre.lab, entries, 1).front());
    }
    const std::vector<MixPoint> mixPoints = MixPoints(picture, byteColours);
    for (int round = 0; round < MIX_ROUNDS; ++round) RefineForMixing(mixPoints, entries, fixed);

    // Swaps of one entry for a nearby machine colour, each kept only when the dithered
    // picture comes closer to the picture. They are tried at a quarter of the size, for
    // speed; the result must then also win at half the size, against the k-means one.
    const LinearImage half = HalveImage(picture);
    const LinearImage quarter = HalveImage(half);
    const Trial atHalf(half, 0.5, method, options.strength);
    const Trial atQuarter(quarter, 0.25, method, options.strength);
    const std::vector<std::uint8_t> clustered = entries;
    double best = atQuarter.Score(entries);
    for (std::size_t slot = fixed; slot < entries.size(); ++slot) {
        std::uint8_t keep = entries[slot];
        for (std::uint8_t candidate : NearestFree(MachineLab()[entries[slot]], entries, SWAP_CANDIDATES)) {
            entries[slot] = candidate;
            const double s = atQuarter.Score(entries);
            if (s < best) {
                best = s;
                keep = candidate;
            }
        }
        entries[slot] = keep;
    }
    const double chosen = AddFarColours(atHalf, entries, fixed);
    if (entries != clustered && atHalf.Score(clustered) <= chosen) entries = clustered;
    SortChosen(entries, fixed);
    return MakeWorkingPalette(entries);
}

}  // namespace ss4
