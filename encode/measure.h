// The measure of how far a screen is from its source, used by tests, the benchmark
// and the choice of dithering: lower is better.
#pragma once

#include <span>
#include <vector>

#include "encode/linear_image.h"
#include "screen/picture.h"

namespace ss4 {

// The source stretched to 256x192 by area averaging, both it and the screen's picture
// (256x192, as rendered) blurred with a Gaussian of sigma 1 pixel in linear light, then
// the mean OKLab distance times 100. The Gaussian is cut off at three sigma and the edge
// pixels repeat outwards. A picture shown at x2 (512x384) is first brought back to
// screen pixels by its 2x2 means; an empty source or picture is infinitely far.
double MeasureScreenError(const LinearImage& source, const Picture& shown);

// A rectangle of screen pixels, its top left corner at (x, y).
// The standard deviation of values (a lightness a pixel, top row first) over each
// pixel's 3x3 neighbourhood, the edge pixels repeated outwards: the local texture that
// added texture compares and the encoder's objective weighs.
std::vector<float> LocalDeviation(std::span<const float> values, int width, int height);

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
inline constexpr ScreenRect WHOLE_SCREEN = {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT};

// Added texture: the lightness detail a screen shows that its source does not have,
// the speckle a blurred measure forgives. Per pixel, the standard deviation of OKLab
// lightness over its 3x3 neighbourhood (edges repeated), on the screen's picture less
// on the source (both brought to 256x192 as MeasureScreenError brings them) where that
// is positive, 0 elsewhere; the mean times 100. Detail the screen loses costs nothing
// here: the other measures count it. Lower is calmer; a screen that reproduces its
// source exactly scores 0, an empty source or picture infinitely much.
double MeasureAddedTexture(const LinearImage& source, const Picture& shown);
double MeasureAddedTexture(const LinearImage& source, const LinearImage& shown);

// The same mean over the pixels of region only (a face, say), clipped to the screen;
// the neighbourhoods still reach outside it. A region with no pixel on the screen
// scores infinitely much.
double MeasureAddedTexture(const LinearImage& source, const Picture& shown, const ScreenRect& region);
double MeasureAddedTexture(const LinearImage& source, const LinearImage& shown, const ScreenRect& region);

// The colour of local means: over each 16x16 block of the screen, the OKLab distance
// times 100 between the source's mean colour and the screen's, the means taken in linear
// light (both brought to 256x192 as MeasureScreenError brings them). A mix of about the
// right lightness and the wrong hue shows here however fine its grain. The 95th
// percentile of the blocks (interpolated between the two nearest, as numpy's default)
// and the worst; lower is better, an empty source or picture infinitely far.
inline constexpr int COLOUR_BLOCK_SIZE = 16;
struct BlockColourError {
    double percentile95 = 0;
    double worst = 0;
};
BlockColourError MeasureBlockColourError(const LinearImage& source, const Picture& shown);
BlockColourError MeasureBlockColourError(const LinearImage& source, const LinearImage& shown);

// The mean colour (in linear light) of each square block of blockSize pixels, a last
// partial block counting as one, top row of blocks first.
std::vector<LinearColour> BlockMeans(const LinearImage& image, int blockSize);
// Per square block of blockSize pixels (a last partial block counts as one), top row of
// blocks first: the OKLab distance times 100 between the two pictures' mean colours, for
// pictures of one size. The measure above, and the encoder's objective, take their
// statistics of these.
std::vector<float> BlockColourDistances(const LinearImage& a, const LinearImage& b,
                                        int blockSize = COLOUR_BLOCK_SIZE);
// The 95th percentile of values, interpolated between the two nearest; 0 for none.
double Percentile95(std::vector<float> values);

// Saturated specks: the percentage of region's pixels (clipped to the screen) farther
// than 0.12 in OKLab from the source blurred with a Gaussian of sigma 1.5 pixels in
// linear light, and with an OKLab chroma more than 0.08 above that blurred source's: a
// pure red in skin, a brick red in a blue sky, the outliers the eye sees before a mix's
// mean. A region with no pixel on the screen scores infinitely much.
inline constexpr double SPECK_SIGMA = 1.5;
inline constexpr float SPECK_DISTANCE = 0.12f;
inline constexpr float SPECK_CHROMA = 0.08f;
double MeasureSaturatedSpecks(const LinearImage& source, const Picture& shown, const ScreenRect& region);
double MeasureSaturatedSpecks(const LinearImage& source, const LinearImage& shown, const ScreenRect& region);

// An image at the screen's 256x192 as the measures compare it: a source stretched by
// area averaging, a picture shown at x2 brought back by its exact 2x2 means.
LinearImage ScreenSized(const LinearImage& image);

}  // namespace ss4
