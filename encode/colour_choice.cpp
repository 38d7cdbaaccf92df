#include "encode/colour_choice.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "encode/dither.h"
#include "encode/kmeans.h"
#include "encode/objective.h"
#include "encode/scorer.h"
#include "encode/tuning.h"

namespace ss4 {
using namespace tuning;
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

// The machine colours a table may take.
using Allowed = std::bitset<PALETTE_ENTRIES>;

// The machine colours allowed nearest to lab that the palette does not hold yet,
// nearest first (fewer when fewer are left).
std::vector<std::uint8_t> NearestFree(const Oklab& lab, std::span<const std::uint8_t> taken, std::size_t count,
                                      const Allowed& allowed)
{
    const auto& machine = MachineLab();
    std::vector<std::pair<float, std::uint8_t>> order;
    for (int i = 0; i < PALETTE_ENTRIES; ++i) {
        if (allowed[i] && !Contains(taken, static_cast<std::uint8_t>(i))) order.push_back({DistanceSquared(lab, machine[i]), static_cast<std::uint8_t>(i)});
    }
    count = std::min(count, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end());
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(order[i].second);
    return out;
}


// A palette's score: the picture dithered with it, measured against the picture.
class Trial {
public:
    // scale: the picture's size against the screen's, which sets its samples per degree.
    // objective, when given, is the picture's at its scale, which the trial then shares.
    Trial(const LinearImage& picture, double scale, Dither method, int strength, const EncoderObjective* objective = nullptr)
        : picture_(picture), colours_(ByteColours(picture)), scorer_(objective != nullptr ? *objective : own_.emplace(picture, scale)),
          mixing_(scale < 1 ? Mixing::Nearest : Mixing::LeastContrast), method_(method), strength_(strength)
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
        return DitherPicture(picture_, colours_, palette, method_, strength_, nullptr, nullptr, mixing_);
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
    std::optional<EncoderObjective> own_;
    const EncoderObjective& scorer_;
    // The small trials only rank tables, by the plain nearest diffusion, for speed.
    Mixing mixing_;
    Dither method_;
    int strength_;
};

// How well a palette mixes a colour: how far the colours that error diffusion takes
// for it lie from it (the speckle a smooth area of it shows) and how far their mean
// does (the error left).

float MixCost(const WorkingPalette& palette, const LinearColour& p, const Oklab& lab)
{
    const ColourMix mix = MixOf(palette, p.data(), COST_MIX_STEPS);
    float spread = 0;
    for (int k = 0; k < palette.count; ++k) {
        if (mix.counts[k] != 0) spread += static_cast<float>(mix.counts[k]) * Distance(palette.lab[k], lab);
    }
    return spread / static_cast<float>(mix.steps) + MIX_MEAN_WEIGHT * Distance(FastOklabFromLinear(mix.mean[0], mix.mean[1], mix.mean[2]), lab);
}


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
    const std::vector<float> smooth = Smoothness(picture);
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
        s[4] += 1 + MIX_SMOOTH_WEIGHT * smooth[i];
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

void RefineForMixing(const std::vector<MixPoint>& points, std::vector<std::uint8_t>& entries, std::size_t fixed,
                     const Allowed& allowed)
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
        for (std::uint8_t c : NearestFree(points[worst[i].second].lab, entries, 1, allowed)) {
            if (!Contains(wanted, c)) wanted.push_back(c);
        }
    }
    for (std::size_t slot = fixed; slot < entries.size(); ++slot) {
        std::uint8_t keep = entries[slot];
        std::vector<std::uint8_t> candidates = NearestFree(MachineLab()[entries[slot]], entries, MIX_NEIGHBOURS, allowed);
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
// there are. So the subjects the dithered picture serves worst, weighed by how much
// they stand out, each offer the machine colour nearest their colour, when no entry is
// near it yet.
constexpr std::uint8_t MACHINE_BLACK = 0, MACHINE_WHITE = PALETTE_ENTRIES - 1;

float NearestEntryDistance(std::span<const std::uint8_t> entries, std::uint8_t colour)
{
    const auto& machine = MachineLab();
    float nearest = std::numeric_limits<float>::max();
    for (std::uint8_t e : entries) nearest = std::min(nearest, Distance(machine[e], machine[colour]));
    return nearest;
}

// A far colour offered for a subject, with the weight the subject's pixels take when the
// offer is judged: a small subject that stands out from what surrounds it (a red beetle
// on green leaves) draws the eye beyond its share of pixels.
struct FarOffer {
    std::uint8_t colour = 0;
    std::vector<std::size_t> pixels;
    double weight = 1;
};


std::vector<FarOffer> FarColours(const ScreenScorer& blurred, std::span<const std::uint8_t> numbers,
                                 const WorkingPalette& palette, std::span<const std::uint8_t> entries,
                                 const Allowed& allowed)
{
    const int w = blurred.Width(), h = blurred.Height();
    const std::vector<Oklab>& lab = blurred.SourceLab();
    const std::vector<float> error = blurred.DistancesOfNumbers(numbers, std::span(palette.linear).first(palette.count));
    // Each pixel's worth as the seed of a subject: how badly it is served, times how
    // much its colour stands out from the mean of the window around it.
    const auto window = [&](int cx, int cy, auto&& f) {
        for (int y = std::max(cy - SUBJECT_REACH, 0); y <= std::min(cy + SUBJECT_REACH, h - 1); ++y) {
            for (int x = std::max(cx - SUBJECT_REACH, 0); x <= std::min(cx + SUBJECT_REACH, w - 1); ++x) {
                f(static_cast<std::size_t>(y) * w + x);
            }
        }
    };
    // The mean colour of each pixel's window: the means along rows, then along columns.
    const auto windowMeans = [&](const std::vector<Oklab>& in, std::size_t step, int length, int lines, std::size_t lineStep) {
        std::vector<Oklab> out(in.size());
        for (int line = 0; line < lines; ++line) {
            for (int at = 0; at < length; ++at) {
                Oklab sum{};
                int n = 0;
                for (int k = std::max(at - SUBJECT_REACH, 0); k <= std::min(at + SUBJECT_REACH, length - 1); ++k, ++n) {
                    const Oklab& c = in[line * lineStep + k * step];
                    sum = {sum.L + c.L, sum.a + c.a, sum.b + c.b};
                }
                out[line * lineStep + at * step] = {sum.L / n, sum.a / n, sum.b / n};
            }
        }
        return out;
    };
    const auto across = static_cast<std::size_t>(w);
    const std::vector<Oklab> local = windowMeans(windowMeans(lab, 1, w, h, across), across, h, w, 1);
    std::vector<std::pair<float, std::size_t>> seeds(lab.size());
    for (std::size_t i = 0; i < lab.size(); ++i) {
        seeds[i] = {-error[i] * static_cast<float>(1 + STANDOUT_GAIN * Distance(lab[i], local[i])), i};
    }
    std::sort(seeds.begin(), seeds.end());
    std::vector<std::size_t> taken;
    std::vector<FarOffer> out;
    const auto offered = [&out](std::uint8_t c) {
        return std::any_of(out.begin(), out.end(), [c](const FarOffer& o) { return o.colour == c; });
    };
    const auto& machine = MachineLab();
    for (const auto& seed : seeds) {
        if (taken.size() == WORST_REGIONS || out.size() >= FAR_COLOURS) break;
        const std::size_t at = seed.second;
        const int cx = static_cast<int>(at % static_cast<std::size_t>(w)), cy = static_cast<int>(at / static_cast<std::size_t>(w));
        // A seed within the reach of one taken is most likely the same subject.
        const bool near = std::any_of(taken.begin(), taken.end(), [&](std::size_t t) {
            const int tx = static_cast<int>(t % static_cast<std::size_t>(w)), ty = static_cast<int>(t / static_cast<std::size_t>(w));
            return std::abs(tx - cx) <= 2 * SUBJECT_REACH && std::abs(ty - cy) <= 2 * SUBJECT_REACH;
        });
        if (near) continue;
        taken.push_back(at);
        // The subject: the pixels of the window of much the seed's colour; its colour
        // as its worst-served pixels have it, and how far it stands out from the rest.
        double L = 0, a = 0, b = 0, total = 0, oL = 0, oa = 0, ob = 0, on = 0, sL = 0, sa = 0, sb = 0, sn = 0;
        std::vector<std::size_t> pixels;
        window(cx, cy, [&](std::size_t i) {
            if (Distance(lab[i], lab[at]) <= SAME_SUBJECT) {
                L += error[i] * lab[i].L;
                a += error[i] * lab[i].a;
                b += error[i] * lab[i].b;
                total += error[i];
                sL += lab[i].L;
                sa += lab[i].a;
                sb += lab[i].b;
                sn += 1;
                pixels.push_back(i);
            } else {
                oL += lab[i].L;
                oa += lab[i].a;
                ob += lab[i].b;
                on += 1;
            }
        });
        if (total <= 0) continue;
        const double apart = on > 0 ? std::sqrt(std::pow(sL / sn - oL / on, 2) + std::pow(sa / sn - oa / on, 2) +
                                                std::pow(sb / sn - ob / on, 2))
                                    : 0.0;
        // Only a subject smaller than its window is small: a larger one weighs by its
        // area already.
        const double weight = sn <= on ? 1 + STANDOUT_GAIN * apart : 1;
        const Oklab colour{static_cast<float>(L / total), static_cast<float>(a / total), static_cast<float>(b / total)};
        const std::vector<std::uint8_t> nearest = NearestFree(colour, entries, 1, allowed);
        if (nearest.empty()) break;
        if (NearestEntryDistance(entries, nearest.front()) >= FAR_DISTANCE && !offered(nearest.front())) {
            out.push_back({nearest.front(), pixels, weight});
        }
        // A colour beyond every entry (a road darker than the darkest) is reached by
        // mixing with one beyond it: the machine colour as far past the colour as the
        // nearest entry lies short of it.
        const auto closest = std::min_element(entries.begin(), entries.end(), [&](std::uint8_t x, std::uint8_t y) {
            return DistanceSquared(machine[x], colour) < DistanceSquared(machine[y], colour);
        });
        const Oklab& e = machine[*closest];
        const Oklab beyond{2 * colour.L - e.L, 2 * colour.a - e.a, 2 * colour.b - e.b};
        const std::vector<std::uint8_t> past = NearestFree(beyond, entries, 1, allowed);
        if (!past.empty() && NearestEntryDistance(entries, past.front()) >= FAR_DISTANCE && !offered(past.front())) {
            out.push_back({past.front(), pixels, weight});
        }
    }
    // The machine's black and white, which no subject's colour may be nearest, still
    // reach what the table cannot (a shadow darker than its darkest entry).
    for (std::uint8_t c : {MACHINE_BLACK, MACHINE_WHITE}) {
        if (allowed[c] && !Contains(entries, c) && !offered(c)) out.push_back({c, {}, 1});
    }
    return out;
}

// The chosen slots, those whose entries the dithered picture would miss least first: for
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
    for (const auto& o : order) out.push_back(o.second);
    return out;
}

// The extra the weighted subjects add to an objective: each subject's pixels' blurred
// distances count (weight - 1) times more, at the weight the objective gives the blurred
// measure. The subjects' pixels are the half-size trial's; scale 2 reaches them in a
// trial at full size.
double SubjectTerm(const Trial& trial, std::span<const std::uint8_t> numbers, const WorkingPalette& palette,
                   std::span<const FarOffer> subjects, int scale, double blurredWeight)
{
    bool any = false;
    for (const FarOffer& s : subjects) any = any || (s.weight > 1 && !s.pixels.empty());
    if (!any) return 0;
    const std::vector<float> d = trial.Blurred().DistancesOfNumbers(numbers, std::span(palette.linear).first(palette.count));
    // The half-size picture is the whole's halved, an odd last column dropped, and at
    // least one pixel wide (HalveImage).
    const int w = trial.Blurred().Width(), h = trial.Blurred().Height(), halfWidth = std::max(1, w / scale);
    if (w <= 0 || h <= 0 || d.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) return 0;
    double extra = 0;
    for (const FarOffer& s : subjects) {
        double sum = 0;
        for (std::size_t i : s.pixels) {
            const std::size_t x = i % static_cast<std::size_t>(halfWidth), y = i / static_cast<std::size_t>(halfWidth);
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) {
                    const std::size_t xx = x * scale + dx, yy = y * scale + dy;
                    if (xx < static_cast<std::size_t>(w) && yy < static_cast<std::size_t>(h)) sum += d[yy * static_cast<std::size_t>(w) + xx];
                }
            }
        }
        extra += blurredWeight * (s.weight - 1) * 100 * sum / static_cast<double>(d.size());
    }
    return extra;
}

// Tries the far colours at half size, where a small subject still shows, and keeps one
// when the objective, with its subject weighted, falls; the subjects that won an entry
// are added to subjects.
void AddFarColours(const Trial& atHalf, std::vector<std::uint8_t>& entries, std::size_t fixed, const Allowed& allowed,
                   std::vector<FarOffer>& subjects)
{
    if (entries.size() <= fixed + 1) return;
    // A table's dithered picture and objective, kept for the table in place until an
    // offer changes it.
    struct Judged {
        WorkingPalette palette;
        std::vector<std::uint8_t> numbers;
        double total = 0;
    };
    const auto judge = [&](const std::vector<std::uint8_t>& table) {
        Judged j{MakeWorkingPalette(table), {}, 0};
        j.numbers = atHalf.Numbers(j.palette);
        j.total = atHalf.TermsOf(j.numbers, j.palette).Total();
        return j;
    };
    Judged current = judge(entries);
    const std::vector<FarOffer> offers = FarColours(atHalf.Blurred(), current.numbers, current.palette, entries, allowed);
    if (offers.empty()) return;
    // The slots by how little the picture would miss them; one that took a far colour
    // keeps it against later offers.
    const std::vector<std::size_t> order = CheapestSlots(atHalf.Picture(), current.numbers, entries, fixed);
    std::vector<std::size_t> placed;
    // The objective with the offer's subject weighted.
    const auto weighted = [&](const Judged& j, const FarOffer& offer) {
        return j.total + SubjectTerm(atHalf, j.numbers, j.palette, std::span(&offer, 1), 1, TRIAL_WEIGHTS.blurred);
    };
    for (const FarOffer& offer : offers) {
        double best = weighted(current, offer);
        std::size_t keep = entries.size();
        std::optional<Judged> kept;
        std::size_t tried = 0;
        for (std::size_t slot : order) {
            if (tried == FAR_SLOTS) break;
            if (std::find(placed.begin(), placed.end(), slot) != placed.end()) continue;
            ++tried;
            const std::uint8_t old = entries[slot];
            entries[slot] = offer.colour;
            Judged candidate = judge(entries);
            entries[slot] = old;
            const double score = weighted(candidate, offer);
            if (score < best) {
                best = score;
                keep = slot;
                kept = std::move(candidate);
            }
        }
        if (keep < entries.size()) {
            entries[keep] = offer.colour;
            placed.push_back(keep);
            subjects.push_back(offer);
            current = std::move(*kept);
        }
    }
}

// The eight machine greys: a grey picture keeps to them, every other machine colour
// being far more saturated (OKLab chroma 0.063 or more) than any grey picture's pixel.
Allowed MachineGreys()
{
    Allowed greys;
    for (int i = 0; i < PALETTE_ENTRIES; ++i) {
        const Colour c = MACHINE_PALETTE[i];
        greys[i] = RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c);
    }
    return greys;
}

// A picture is grey when at most GREY_SHARE of its pixels has OKLab chroma above
// GREY_CHROMA.

bool IsGrey(const LinearImage& picture)
{
    const std::size_t n = picture.pixels.size() / 3;
    std::size_t coloured = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float* p = picture.pixels.data() + 3 * i;
        const Oklab lab = FastOklabFromLinear(p[0], p[1], p[2]);
        if (lab.a * lab.a + lab.b * lab.b > GREY_CHROMA * GREY_CHROMA) ++coloured;
    }
    return static_cast<double>(coloured) <= GREY_SHARE * static_cast<double>(n);
}

// The picture's black and white: what a viewer reads as its darkest shadow and its
// light stay in the table when at least KEPT_SHARE of its pixels is nearest them
// among the machine colours, whatever a trial may say of them.

std::vector<std::uint8_t> KeptExtremes(const LinearImage& picture)
{
    const auto& machine = MachineLab();
    const std::size_t n = picture.pixels.size() / 3;
    std::size_t black = 0, white = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float* p = picture.pixels.data() + 3 * i;
        const Oklab lab = FastOklabFromLinear(p[0], p[1], p[2]);
        // Only near the ends of lightness can black or white be the nearest.
        if (lab.L > 0.25f && lab.L < 0.85f) continue;
        int nearest = 0;
        float best = std::numeric_limits<float>::max();
        for (int k = 0; k < PALETTE_ENTRIES; ++k) {
            const float d = DistanceSquared(lab, machine[k]);
            if (d < best) {
                best = d;
                nearest = k;
            }
        }
        black += nearest == MACHINE_BLACK ? 1 : 0;
        white += nearest == MACHINE_WHITE ? 1 : 0;
    }
    std::vector<std::uint8_t> kept;
    if (static_cast<double>(black) >= KEPT_SHARE * static_cast<double>(n)) kept.push_back(MACHINE_BLACK);
    if (static_cast<double>(white) >= KEPT_SHARE * static_cast<double>(n)) kept.push_back(MACHINE_WHITE);
    return kept;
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
                             const EncodeOptions& options, Dither method, const EncoderObjective* atScreen)
{
    if (WorkingPalette exact = ExactColours(byteColours, options); exact.count > 0) return exact;

    std::vector<std::uint8_t> entries = FixedEntries(options);
    const int total = EntriesWanted(options, entries.size());
    if (static_cast<int>(entries.size()) >= total || picture.Empty()) {
        if (entries.empty()) entries.push_back(0);
        return MakeWorkingPalette(entries);
    }
    const std::size_t asked = entries.size();
    const bool grey = IsGrey(picture);
    const Allowed allowed = grey ? MachineGreys() : Allowed().set();
    for (std::uint8_t kept : KeptExtremes(picture)) {
        if (static_cast<int>(entries.size()) < total && !Contains(entries, kept)) entries.push_back(kept);
    }
    // The fixed entries and the kept ones stay; the others are chosen.
    const std::size_t fixed = entries.size();
    int wanted = total - static_cast<int>(fixed);
    int free = 0;
    for (int i = 0; i < PALETTE_ENTRIES; ++i) free += allowed[i] && !Contains(entries, static_cast<std::uint8_t>(i)) ? 1 : 0;
    wanted = std::min(wanted, free);
    if (wanted <= 0) {
        SortChosen(entries, asked);
        return MakeWorkingPalette(entries);
    }

    const std::vector<WeightedColour> points = Histogram(picture, byteColours);
    for (const WeightedColour& centre : Clusters(points, std::span(entries).first(fixed), wanted)) {
        const std::vector<std::uint8_t> nearest = NearestFree(centre.lab, entries, 1, allowed);
        if (!nearest.empty()) entries.push_back(nearest.front());
    }
    const std::vector<std::uint8_t> clustered = entries;

    // Every stage proposes and the objective disposes: a mixing round is kept only when
    // the picture dithered with its table scores better than before it.
    const LinearImage half = HalveImage(picture);
    const LinearImage quarter = HalveImage(half);
    const Trial atHalf(half, 0.5, method, options.strength);
    const Trial atQuarter(quarter, 0.25, method, options.strength);
    const std::vector<MixPoint> mixPoints = MixPoints(picture, byteColours);
    double halfScore = atHalf.Score(entries);
    for (int round = 0; round < MIX_ROUNDS; ++round) {
        std::vector<std::uint8_t> refined = entries;
        RefineForMixing(mixPoints, refined, fixed, allowed);
        if (refined == entries) break;
        const double score = atHalf.Score(refined);
        if (!(score < halfScore)) break;
        halfScore = score;
        entries = std::move(refined);
    }
    const std::vector<std::uint8_t> mixed = entries;

    // Swaps of one entry for a nearby machine colour, each kept only when the dithered
    // picture comes closer to the picture. They are tried at a quarter of the size, for
    // speed.
    const auto swappedAndFar = [&](std::vector<std::uint8_t> table, std::size_t reach, std::vector<FarOffer>& won) {
        double best = atQuarter.Score(table);
        for (std::size_t slot = fixed; slot < table.size(); ++slot) {
            std::uint8_t keep = table[slot];
            for (std::uint8_t candidate : NearestFree(MachineLab()[table[slot]], table, reach, allowed)) {
                table[slot] = candidate;
                const double score = atQuarter.Score(table);
                if (score < best) {
                    best = score;
                    keep = candidate;
                }
            }
            table[slot] = keep;
        }
        AddFarColours(atHalf, table, fixed, allowed, won);
        return table;
    };
    std::vector<FarOffer> subjects;
    entries = swappedAndFar(entries, SWAP_CANDIDATES, subjects);
    // The search is local: from the k-means table too, without the mixing rounds, it
    // often ends elsewhere, and now and then better at the screen's size.
    std::vector<FarOffer> directSubjects;
    const std::vector<std::uint8_t> direct =
        mixed != clustered ? swappedAndFar(clustered, SECOND_SWAP_CANDIDATES, directSubjects) : entries;
    subjects.insert(subjects.end(), directSubjects.begin(), directSubjects.end());

    // The small trials misjudge tables now and then: the screen's own size decides
    // between what each stage left, with the subjects that won an entry weighted as
    // they were when they won it.
    const Trial atFull(picture, 1.0, method, options.strength, atScreen);
    const auto fullScore = [&](const std::vector<std::uint8_t>& table) {
        const WorkingPalette palette = MakeWorkingPalette(table);
        const std::vector<std::uint8_t> numbers = atFull.Numbers(palette);
        const ObjectiveTerms terms = atFull.TermsOf(numbers, palette);
        return terms.Total() + SubjectTerm(atFull, numbers, palette, subjects, 2, terms.weights.blurred);
    };
    double chosen = fullScore(entries);
    for (const std::vector<std::uint8_t>* earlier : {&direct, &mixed}) {
        if (*earlier == entries) continue;
        const double score = fullScore(*earlier);
        if (score < chosen) {
            chosen = score;
            entries = *earlier;
        }
    }
    // The kept entries are chosen ones too: all of them from dark to light.
    SortChosen(entries, asked);
    return MakeWorkingPalette(entries);
}

}  // namespace ss4
