// Files that change between the loader's size query and its read: the loader must
// notice, say "unable to read", and never hand on bytes the file no longer has.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "screen/format.h"
#include "screen/screen_file.h"
#include "tests/reliability/open_seam.h"
#include "tests/support/png_inspect.h"
#include "tools/failure_line.h"
#include "tools/screen_to_png.h"
#include "tools/sample_screens.h"
#include "viewer/failure_box.h"

namespace ss4 {
namespace {

using test::TempDir;

enum class Change { ShrinkToNothing, ShrinkBelowMinimum, ShrinkBelowPicture, LoseLastByte, Vanish, BecomeFifo, BecomeFolder };

struct RaceCase {
    const char* name;
    Change change;
    bool wholeFileOk;    // the viewer's read of the whole file
    bool pictureOnlyOk;  // the tools' read of the bytes a picture needs
};

const RaceCase RACES[] = {
    {"shrinks to nothing", Change::ShrinkToNothing, false, false},
    {"shrinks below the minimum", Change::ShrinkBelowMinimum, false, true},
    {"shrinks below the picture's bytes", Change::ShrinkBelowPicture, false, false},
    {"loses its last byte", Change::LoseLastByte, false, true},
    {"vanishes", Change::Vanish, false, false},
    {"is replaced by a FIFO", Change::BecomeFifo, false, false},
    {"is replaced by a folder", Change::BecomeFolder, false, false},
};

void Apply(Change change, const std::filesystem::path& file, std::size_t size)
{
    switch (change) {
    case Change::ShrinkToNothing: std::filesystem::resize_file(file, 0); break;
    case Change::ShrinkBelowMinimum: std::filesystem::resize_file(file, MIN_SCREEN_FILE_SIZE - 1); break;
    case Change::ShrinkBelowPicture: std::filesystem::resize_file(file, RENDER_INPUT_SIZE - 1); break;
    case Change::LoseLastByte: std::filesystem::resize_file(file, size - 1); break;
    case Change::Vanish: std::filesystem::remove(file); break;
    case Change::BecomeFifo:
        std::filesystem::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        break;
    case Change::BecomeFolder:
        std::filesystem::remove(file);
        std::filesystem::create_directory(file);
        break;
    }
}

TEST(LoaderRace, AFileChangedAfterTheSizeQueryIsUnableToRead)
{
    const std::vector<std::uint8_t> screen = MakeTestCard();
    for (const RaceCase& race : RACES) {
        for (ReadExtent extent : {ReadExtent::WholeFile, ReadExtent::PictureOnly}) {
            SCOPED_TRACE(std::string(race.name) + (extent == ReadExtent::WholeFile ? ", whole file" : ", picture only"));
            TempDir dir;
            const auto file = dir / "title.ss4";
            test::WriteBytes(file, screen);
            test::BeforeNextOpen(file, [&] { Apply(race.change, file, screen.size()); });

            ScreenData data;
            std::int64_t size = 0;
            const Failure result = ReadScreenFile(file, data, size, extent);
            ASSERT_TRUE(test::OpenActionRan());
            const bool expectOk = extent == ReadExtent::WholeFile ? race.wholeFileOk : race.pictureOnlyOk;
            if (expectOk) {
                ASSERT_TRUE(result.Ok());
                ASSERT_TRUE(data.has_value());
                EXPECT_TRUE(std::equal(data->begin(), data->end(), screen.begin()));
            } else {
                EXPECT_EQ(result.code, FailureCode::UnableToRead);
                EXPECT_EQ(size, -1);
                EXPECT_EQ(BoxFor(result.code).text, "unable to read");
            }
        }
    }
}

TEST(LoaderRace, TheConverterWritesNothingForAFileThatVanished)
{
    TempDir dir;
    const auto file = dir / "title.ss4";
    test::WriteBytes(file, MakeTestCard());
    test::BeforeNextOpen(file, [&] { std::filesystem::remove(file); });
    const Failure result = ConvertScreenFile(file, dir / "title.png", 1);
    EXPECT_EQ(result.code, FailureCode::UnableToRead);
    EXPECT_EQ(FailureText(result), "unable to read (No such file or directory)");
    EXPECT_TRUE(dir.List().empty());
}

}  // namespace
}  // namespace ss4
