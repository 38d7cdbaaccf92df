// Separable Gaussian filters on planes of floats: the spatial side of the eye models,
// where one sigma or several add up.
#pragma once

#include <vector>

#include "encode/linear_image.h"

namespace ss4 {

// One symmetric kernel: taps[k] weighs the samples k either side of the centre.
struct GaussianKernel {
    int radius = 0;
    std::vector<float> taps;
};

// What a filter reads beyond a plane's edge: the edge sample repeated, or the plane
// mirrored about its edge (the samples d c b a | a b c d), as S-CIELAB's authors filter.
enum class FilterEdge { Repeat, Mirror };

// A Gaussian of sigma samples, cut off at three sigma or at maxRadius, whichever is
// nearer, and normalised over what is left so that a flat plane stays flat.
GaussianKernel MakeGaussianKernel(double sigma, int maxRadius);

// A Gaussian of sigma samples seen by pixels that are boxes: each tap is the Gaussian's
// integral over its pixel, radius taps either side, normalised over them. Taps too small
// to change a float sum are dropped from the ends.
GaussianKernel MakeBoxGaussianKernel(double sigma, int radius);

// Adds weight times in (width x height floats, top row first) filtered along both axes
// by kernel to out.
void AddFilteredPlane(const float* in, int width, int height, const GaussianKernel& kernel, float weight,
                      float* out, FilterEdge edge = FilterEdge::Repeat);

// A picture blurred by a Gaussian of sigma pixels in linear light, edges repeated.
LinearImage GaussianBlurred(const LinearImage& image, double sigma);

}  // namespace ss4
