#include <gtest/gtest.h>

#include "screen/render.h"
#include "tests/support/png_inspect.h"
#include "tests/support/process.h"
#include "tools/sample_screens.h"

namespace ss4 {
namespace {

using test::RunProcess;
using test::TempDir;

Picture Rendered(const std::vector<std::uint8_t>& screen, int zoom)
{
    Picture p = CreatePicture(zoom);
    Clut clut{};
    RenderScreen(screen, static_cast<std::int64_t>(screen.size()), zoom, MACHINE_PALETTE, clut, p);
    return p;
}

TEST(Ss4ToPng, ConvertsAtEitherZoom)
{
    TempDir dir;
    const auto screen = MakeTestCard();
    test::WriteBytes(dir / "card.ss4", screen);
    for (int zoom : {1, 2}) {
        SCOPED_TRACE(zoom);
        const auto out = dir / ("zoom" + std::to_string(zoom) + ".png");
        const auto r = RunProcess({SS4TOPNG, "--zoom", std::to_string(zoom), "-o", out.string(), (dir / "card.ss4").string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto bytes = test::ReadBytes(out);
        EXPECT_EQ(test::DecodePng(bytes).pixels, Rendered(screen, zoom).pixels);
        const auto png = test::ParsePng(bytes);
        EXPECT_EQ(png.chunks.front().type, "IHDR");
        EXPECT_EQ(png.chunks.back().type, "IEND");
    }
}

TEST(Ss4ToPng, DefaultsToZoomOneBesideTheInput)
{
    TempDir dir;
    test::WriteBytes(dir / "Title.SS4", MakePhotoLike());
    const auto r = RunProcess({SS4TOPNG, (dir / "Title.SS4").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"Title.SS4", "Title.png"}));
    EXPECT_EQ(test::DecodePng(test::ReadBytes(dir / "Title.png")).width, 256);
}

TEST(Ss4ToPng, BadInputIsReportedAndCreatesNothing)
{
    TempDir dir;
    test::WriteBytes(dir / "short.ss4", std::vector<std::uint8_t>(24616));
    const std::string path = (dir / "short.ss4").string();
    const auto r = RunProcess({SS4TOPNG, path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ss4topng: " + path + ": wrong size\n");
    const auto missing = RunProcess({SS4TOPNG, (dir / "missing.ss4").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("wrong size"), std::string::npos);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"short.ss4"});
}

TEST(Ss4ToPng, UnwritableOutputIsReported)
{
    TempDir dir;
    test::WriteBytes(dir / "a.ss4", MakeTestCard());
    const std::string out = (dir / "no" / "a.png").string();
    const auto r = RunProcess({SS4TOPNG, "-o", out, (dir / "a.ss4").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ss4topng: " + out + ": unable to write (No such file or directory)\n");
}

TEST(Ss4ToPng, UsageErrorsExitWithTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        {SS4TOPNG},
        {SS4TOPNG, "--zoom", "3", "x.ss4"},
        {SS4TOPNG, "--zoom"},
        {SS4TOPNG, "--bogus", "x.ss4"},
    };
    for (const auto& argv : cases) {
        const auto r = RunProcess(argv);
        EXPECT_EQ(r.exitCode, 2) << argv.back();
        EXPECT_NE(r.err.find("usage: ss4topng"), std::string::npos) << r.err;
    }
}

TEST(Ss4ToPng, HelpAndVersion)
{
    const auto help = RunProcess({SS4TOPNG, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: ss4topng"), std::string::npos);
    const auto version = RunProcess({SS4TOPNG, "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("ss4topng ", 0), 0u);
}

TEST(Ss4ToPng, TheBundledSampleIsTheGeneratedTestCard)
{
    EXPECT_EQ(test::ReadBytes(SAMPLES_DIR "/testcard.ss4"), MakeTestCard());
}

}  // namespace
}  // namespace ss4
