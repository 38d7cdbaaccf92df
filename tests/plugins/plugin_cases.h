// What the loader and plugin tests share: the screens every plugin must decode as the
// decoder does, and the means to check that a huge file is not read whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "screen/format.h"
#include "tools/sample_screens.h"

namespace ss4::test {

struct ScreenCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

inline void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

// The test card, a photo-like screen, noise, a table whose entries are all 128 or
// more (so only their low seven bits count), and a file with bytes behind the screen.
inline std::vector<ScreenCase> PluginScreens()
{
    std::vector<std::uint8_t> highTable = MakePhotoLike(7);
    for (int i = 0; i < CLUT_ENTRIES; ++i) highTable[CLUT_OFFSET + i] = static_cast<std::uint8_t>(0x80 | (i * 9));
    std::vector<std::uint8_t> longer = MakeTestCard();
    longer.resize(30000, 0x5A);
    std::vector<std::uint8_t> exact = MakeNoise(11);
    exact.resize(MIN_SCREEN_FILE_SIZE);
    return {{"testcard", MakeTestCard()}, {"photo", MakePhotoLike(3)}, {"noise", MakeNoise(5)},
            {"table_from_128", highTable}, {"longer", longer}, {"exactly_minimum", exact}};
}

// Everything this process has read from files so far, as the kernel counts it.
inline std::uint64_t BytesReadByThisProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// A sparse file of the given size that starts with screen: costs no disk space.
inline bool WriteHugeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& screen,
                          std::uintmax_t size)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(screen.data()), static_cast<std::streamsize>(screen.size()));
        if (!out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::resize_file(path, size, error);
    return !error;
}

inline constexpr std::uintmax_t HUGE_FILE_SIZE = std::uintmax_t{5} << 30;  // 5 GiB

}  // namespace ss4::test
