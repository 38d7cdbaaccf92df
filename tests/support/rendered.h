// What the decoder itself makes of a screen: the picture tests compare outputs with.
#pragma once

#include <cstdint>
#include <vector>

#include "screen/render.h"

namespace ss4::test {

inline Picture Rendered(const std::vector<std::uint8_t>& screen, int zoom)
{
    Picture p = CreatePicture(zoom);
    Clut clut{};
    RenderScreen(screen, static_cast<std::int64_t>(screen.size()), zoom, MACHINE_PALETTE, clut, p);
    return p;
}

}  // namespace ss4::test
