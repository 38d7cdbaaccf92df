// What the encoder's tests read back from a screen it wrote: its colour numbers, the
// entries it draws with, and the encoder's own objective of it.
#pragma once

#include <cstdint>
#include <vector>

#include "encode/encoder.h"
#include "encode/objective.h"
#include "screen/screen_writer.h"

namespace ss4::test {

// The colour number of every pixel, top row first.
inline std::vector<std::uint8_t> NumbersOf(const EncodedScreen& screen)
{
    std::vector<std::uint8_t> numbers(SCREEN_PIXELS);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::uint8_t byte = screen.bytes[i / 2];
        numbers[i] = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
    }
    return numbers;
}

// The machine colours a screen's pixels show, each once.
inline std::vector<int> EntriesInUse(const EncodedScreen& screen)
{
    std::vector<bool> used(CLUT_ENTRIES);
    for (std::uint8_t n : NumbersOf(screen)) used[n] = true;
    std::vector<int> out;
    for (int k = 0; k < CLUT_ENTRIES; ++k) {
        if (used[k]) out.push_back(screen.clut[k]);
    }
    return out;
}

// What the encoder minimises, of a screen against the picture at the screen's size.
inline double ObjectiveOf(const EncoderObjective& objective, const EncodedScreen& screen)
{
    std::vector<LinearColour> colours;
    for (std::uint8_t entry : screen.clut) colours.push_back(LinearOfPaletteEntry(entry));
    return objective.ScoreNumbers(NumbersOf(screen), colours);
}

}  // namespace ss4::test
