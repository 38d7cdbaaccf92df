// Choosing the look-up table: the machine colours whose dithered mix comes closest
// to the picture.
#pragma once

#include <span>

#include "encode/encoder.h"
#include "encode/objective.h"
#include "encode/palette.h"

namespace ss4 {

// The fixed entries first, then the chosen ones from dark to light. A picture whose
// colours are already no more than that many machine colours gets exactly those.
// Candidates are scored by dithering with method (an explicit one, never Auto);
// atScreen, when given, is the picture's objective at the screen's size, to share.
WorkingPalette ChooseColours(const LinearImage& picture, std::span<const Colour> byteColours,
                             const EncodeOptions& options, Dither method, const EncoderObjective* atScreen = nullptr);

// The entries a picture's exact machine colours need, or an empty palette when the
// picture has other colours or more than fit.
WorkingPalette ExactColours(std::span<const Colour> byteColours, const EncodeOptions& options);

}  // namespace ss4
