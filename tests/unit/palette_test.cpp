#include <gtest/gtest.h>

#include <set>

#include "screen/format.h"

namespace ss4 {
namespace {

struct Rgb {
    unsigned r, g, b;
};

TEST(MachinePalette, TellingEntries)
{
    const std::pair<int, Rgb> table[] = {
        {0, {0, 0, 0}},     {1, {0, 0, 73}},    {2, {73, 0, 0}},       {4, {0, 73, 0}},
        {8, {36, 36, 36}},  {16, {0, 0, 146}},  {32, {146, 0, 0}},     {53, {146, 73, 219}},
        {64, {0, 146, 0}},  {90, {109, 182, 182}}, {127, {255, 255, 255}},
    };
    for (const auto& [index, rgb] : table) {
        SCOPED_TRACE(index);
        EXPECT_EQ(RedOf(MACHINE_PALETTE[index]), rgb.r);
        EXPECT_EQ(GreenOf(MACHINE_PALETTE[index]), rgb.g);
        EXPECT_EQ(BlueOf(MACHINE_PALETTE[index]), rgb.b);
    }
}

TEST(MachinePalette, HeldAsRedInLowByte)
{
    EXPECT_EQ(MACHINE_PALETTE[1], 73u << 16);
    EXPECT_EQ(MACHINE_PALETTE[2], 73u);
    for (Colour c : MACHINE_PALETTE) EXPECT_EQ(c >> 24, 0u);
}

TEST(MachinePalette, EightGreysFromDarkToLight)
{
    const int greys[] = {0, 8, 7, 15, 112, 120, 119, 127};
    const unsigned levels[] = {0, 36, 73, 109, 146, 182, 219, 255};
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(MACHINE_PALETTE[greys[n]], MakeColour(levels[n], levels[n], levels[n])) << greys[n];
    }
}

TEST(MachinePalette, EveryChannelUsesTheEightLevelsAndEveryColourIsDistinct)
{
    const std::set<unsigned> levels = {0, 36, 73, 109, 146, 182, 219, 255};
    std::set<Colour> seen;
    for (Colour c : MACHINE_PALETTE) {
        EXPECT_TRUE(levels.count(RedOf(c)) && levels.count(GreenOf(c)) && levels.count(BlueOf(c)));
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 128u);
}

}  // namespace
}  // namespace ss4
