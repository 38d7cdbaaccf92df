// ss4-make-samples: writes the project's own screens, so no outside file is needed.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/sample_screens.h"

namespace {

bool WriteScreen(const std::string& path, const std::vector<std::uint8_t>& screen)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(screen.data()), static_cast<std::streamsize>(screen.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "samples";
    const bool ok = WriteScreen(dir + "/testcard.ss4", ss4::MakeTestCard()) &&
                    WriteScreen(dir + "/photo.ss4", ss4::MakePhotoLike()) &&
                    WriteScreen(dir + "/noise.ss4", ss4::MakeNoise());
    if (!ok) {
        std::fprintf(stderr, "ss4-make-samples: unable to write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
