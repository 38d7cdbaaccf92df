// Every tuned number of the encoder in one place, each with why it has its value. The
// sizes of the searches follow from one effort setting, as libimagequant derives its
// iteration counts from its speed; the others describe the eye, the palette or the
// pictures, and no effort changes them. Bench every change with bench/quality.
#pragma once

#include <cstddef>

namespace ss4::tuning {

// How hard the encoder searches: every count below that only buys quality with time is
// made from it. 3 is what the bench was tuned at (a 1.76-megapixel photo in about the
// time ImageMagick's pipeline takes); 1 is the least that still runs every stage.
inline constexpr int EFFORT = 3;
static_assert(EFFORT >= 1);

// ---- The table's search (colour_choice.cpp, kmeans.cpp) ----

// k-means moves its centres this many times: after a dozen they barely move.
inline constexpr int KMEANS_ITERATIONS = 4 * EFFORT;
// A swap tries each chosen entry's nearest free machine colours; the second search, from
// the k-means table, tries fewer, since it only has to leave the first one's basin.
inline constexpr std::size_t SWAP_CANDIDATES = 2 * std::size_t{EFFORT};
inline constexpr std::size_t SECOND_SWAP_CANDIDATES = EFFORT;
// The mixing rounds: how many, and how many colours each looks at. A second round, with
// the worst-mixed colours found afresh, still finds much; a third barely anything.
inline constexpr int MIX_ROUNDS = EFFORT - 1;
inline constexpr std::size_t WORST_COLOURS = EFFORT + 1;
inline constexpr std::size_t MIX_NEIGHBOURS = EFFORT;
// The picture's colours the mixing rounds judge a table by, the heaviest first: the
// many rare ones weigh little.
inline constexpr std::size_t MAX_MIX_POINTS = 128 * std::size_t{EFFORT};
// Far colours: the subjects looked for, the colours offered, the slots each may take.
inline constexpr std::size_t WORST_REGIONS = 2 * std::size_t{EFFORT} + 2;
inline constexpr std::size_t FAR_COLOURS = 2 * std::size_t{EFFORT};  // besides black and white
inline constexpr std::size_t FAR_SLOTS = EFFORT;

// How well a palette mixes a colour, for the mixing rounds: the spread of the colours a
// run of diffusion takes for it, plus this many times how far their mean lies (the error
// left weighs more than the speckle). Its runs are shorter than the dithering's, for
// speed: what is still far then costs anyway.
inline constexpr float MIX_MEAN_WEIGHT = 2;
inline constexpr int COST_MIX_STEPS = 12;
// A pixel of a smooth area weighs this much more among the mixed colours: speckle shows
// there.
inline constexpr float MIX_SMOOTH_WEIGHT = 3;

// A far colour is one at least this far (OKLab) from every entry: what lies nearer, the
// swaps reach.
inline constexpr float FAR_DISTANCE = 0.1f;
// How much a subject's weight grows with its colour's OKLab distance from the rest of
// its window: a small subject that stands out draws the eye beyond its share of pixels.
inline constexpr double STANDOUT_GAIN = 100;
// Pixels of a seed's window closer than this to its colour in OKLab are its subject.
inline constexpr float SAME_SUBJECT = 0.08f;
// The window around a seed, in pixels of the half-size trial either way (13x13).
inline constexpr int SUBJECT_REACH = 6;

// A picture is grey when at most GREY_SHARE of its pixels have an OKLab chroma above
// GREY_CHROMA: every machine colour but the eight greys has a chroma of 0.063 or more,
// so no such picture needs one.
inline constexpr float GREY_CHROMA = 0.03f;
inline constexpr double GREY_SHARE = 0.0005;
// The machine's black (or white) stays in the table when at least this share of the
// picture's pixels is nearest it: a dark scene keeps its black, a lit one its white.
inline constexpr double KEPT_SHARE = 0.005;

// ---- Dithering (dither.h, dither.cpp) ----

// How smooth the picture is: half way at this gradient of blurred OKLab lightness a
// pixel, falling smoothly beyond (a sky's gradient is below it, an edge far above).
inline constexpr float FLAT_GRADIENT = 0.004f;
// A pixel's mixing set is looked for among its nearest entries, then a few more (a
// dark olive that only black, olive and a bright yellow make); 6 and 10 of 16 keep the
// sets local and the search cheap (C(10, 4) sets at most).
inline constexpr int CONTRAST_CANDIDATES = 6;
inline constexpr int CONTRAST_REACH = 10;
// A mixing set's spread weighs its members' distance in hue and chroma (OKLab's a and
// b) by this against their lightness: 0 ranks sets by lightness spread alone (the least
// brightness variation), 1 by whole OKLab distance. Lightness alone lets a mix of the
// right lightness and the wrong hue pass for calm; whole distance takes mixes of a far
// lightness to keep a hue, and lost block colour error and S-CIELAB at x1 on the bench
// against 0.25 to 0.5 (0.5 had the lowest block error's 95th percentile over the tuning
// and held-out pictures together).
inline constexpr float MIX_HUE_WEIGHT = 0.5f;
// A set holds a colour within this distance in linear light, and with barycentric
// weights down to minus this: a colour on an edge or a face counts as held.
inline constexpr float HULL_SLACK = 0.004f;
inline constexpr float WEIGHT_SLACK = 0.02f;
// Each member adds this to a mixing set's spread, so that of sets that mix a colour
// alike the one of fewer entries wins; too small to outweigh any real spread.
inline constexpr float SET_MEMBER_COST = 1e-6f;
// Taking an entry outside the pixel's mixing set costs this much in squared OKLab
// distance: only when carried error asks for it clearly (0.01 of OKLab distance at
// the nearest; the bench found no better between 0.001 and 0.01).
inline constexpr float OUTSIDE_SET_COST = 0.003f;
// How far beyond the palette's box in linear light error diffusion may aim, at most,
// and at most this share of the box in a channel where the palette is narrow: error
// that overshoots comes back, so colours keep their mean, and none runs away. 0.35
// let skin stipple; 0.2 lost S-CIELAB at x1 on three pictures.
inline constexpr float GAMUT_ROOM = 0.1f;
inline constexpr float EDGE_ROOM = 0.5f;
// Knoll's list of a colour's mix (pattern dithering, the mixing rounds): at least
// MIX_STEPS pixels, on until the mean is within MIX_TOLERANCE a pixel (linear light), at
// most MAX_MIX_STEPS; pattern dithering's list stops at PATTERN_MIX_STEPS, since its
// candidates close the mean again.
inline constexpr int MIX_STEPS = 8;
inline constexpr int MAX_MIX_STEPS = 32;
inline constexpr float MIX_TOLERANCE = 0.004f;
inline constexpr int PATTERN_MIX_STEPS = 16;

// ---- Method choice and polish (remap.cpp, polish.cpp) ----

// Auto's methods that the whole objective judges, of those the trials' cheaper
// objective ranks best: each costs a whole objective at the screen's size.
inline constexpr std::size_t AUTO_FINALISTS = EFFORT - 1;
// Passes of the pixel search after Auto's best method; later passes find little.
inline constexpr int POLISH_PASSES = EFFORT + 1;
// Where the picture is flat, what the speckle a polish move adds costs against the
// blurred distances it lowers: higher weights give the blurred measure back faster than
// they calm.
inline constexpr float SPECKLE_WEIGHT = 0.7f;

}  // namespace ss4::tuning
