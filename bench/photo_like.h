// The picture the encoder's benchmarks encode, natively and as WebAssembly alike.
#pragma once

#include <cstdint>
#include <vector>

#include "encode/blur.h"
#include "encode/linear_image.h"
#include "screen/decode.h"
#include "screen/picture.h"
#include "tools/sample_screens.h"

namespace ss4::bench {

// The generated photo-like screen, blurred in linear light: smooth shapes and
// gradients in colours that are no longer machine colours, as in a photo.
inline const LinearImage& PhotoLike()
{
    static const LinearImage picture = [] {
        const std::vector<std::uint8_t> screen = MakePhotoLike(1);
        Picture shown = CreatePicture(1);
        DecodeScreen(screen, 1, MACHINE_PALETTE, shown.pixels.data(), shown.Stride());
        LinearImage linear = LinearFromPicture(shown);
        BlurLinear(linear.pixels, linear.width, linear.height);
        BlurLinear(linear.pixels, linear.width, linear.height);
        return linear;
    }();
    return picture;
}

}  // namespace ss4::bench
