#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/child.h"
#include "tests/support/foreign_pictures.h"
#include "tests/support/png_inspect.h"
#include "tests/support/rendered.h"
#include "tests/support/process.h"
#include "tests/tools/foreign_refusal.h"
#include "tests/tools/tool_process.h"
#include "tools/sample_screens.h"

namespace ss4 {
namespace {

using test::RunProcess;
using test::TempDir;

using test::Rendered;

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
    EXPECT_NE(missing.err.find("unable to read (No such file or directory)"), std::string::npos);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"short.ss4"});
}

TEST(Ss4ToPng, APictureOfAnotherFormatIsNamedAndNothingIsWritten)
{
    test::ExpectForeignPicturesRefused("ss4topng", [](const std::string& input, const std::filesystem::path&) {
        return std::vector<std::string>{SS4TOPNG, input};
    });
}

TEST(Ss4ToPng, AScreenThatOnlyBeginsASignatureConverts)
{
    TempDir dir;
    for (const test::NearSignature& screen : test::NearSignatureScreens(MakeTestCard())) {
        SCOPED_TRACE(screen.name);
        test::WriteBytes(dir / (screen.name + ".ss4"), screen.bytes);
        const auto r = RunProcess({SS4TOPNG, (dir / (screen.name + ".ss4")).string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(test::DecodePng(test::ReadBytes(dir / (screen.name + ".png"))).pixels, Rendered(screen.bytes, 1).pixels);
    }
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
        {SS4TOPNG, "-j", "0", "x.ss4"},
        {SS4TOPNG, "--jobs", "many", "x.ss4"},
        {SS4TOPNG, "-j", "-3", "x.ss4"},
        {SS4TOPNG, "-o", "/nonexistent-folder", "a.ss4", "b.ss4"},
        // A path joined from the macro and a literal, not a missing comma.
        {SS4TOPNG, "-o", SAMPLES_DIR "/testcard.ss4", "a.ss4", "b.ss4"},  // NOLINT(bugprone-suspicious-missing-comma)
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


// A folder of screens as a user keeps them: the three kinds of picture, several seeds.
std::vector<std::string> MakeCollection(const TempDir& dir, int count)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const auto seed = static_cast<std::uint32_t>(i + 1);
        const auto screen = i % 3 == 0 ? MakeTestCard() : i % 3 == 1 ? MakePhotoLike(seed) : MakeNoise(seed);
        const auto path = dir / ("screen" + std::to_string(i) + ".ss4");
        test::WriteBytes(path, screen);
        paths.push_back(path.string());
    }
    return paths;
}

std::vector<std::string> Command(std::vector<std::string> options, const std::vector<std::string>& files)
{
    options.insert(options.begin(), SS4TOPNG);
    options.insert(options.end(), files.begin(), files.end());
    return options;
}

TEST(Ss4ToPngBatch, ConvertsEveryFileIntoTheOutputFolder)
{
    TempDir in;
    TempDir out;
    const auto files = MakeCollection(in, 6);
    const auto r = RunProcess(Command({"-o", out.path().string(), "--zoom", "2"}, files));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "converted 6, failed 0\n");
    ASSERT_EQ(out.List().size(), 6u);
    for (const auto& file : files) {
        const std::string name = std::filesystem::path(file).stem().string() + ".png";
        SCOPED_TRACE(name);
        EXPECT_EQ(test::DecodePng(test::ReadBytes(out / name)).pixels, Rendered(test::ReadBytes(file), 2).pixels);
    }
    EXPECT_EQ(in.List().size(), 6u) << "nothing may be written beside the inputs";
}

TEST(Ss4ToPngBatch, OneFileIntoAnExistingFolderKeepsItsName)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    test::WriteBytes(dir / "title.ss4", MakeTestCard());
    const auto r = RunProcess({SS4TOPNG, "-q", "-o", (dir / "out").string(), (dir / "title.ss4").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out" / "title.png"));
}

TEST(Ss4ToPngBatch, BadFilesFailAloneWithTheirReasonsInInputOrder)
{
    TempDir dir;
    test::WriteBytes(dir / "good1.ss4", MakeTestCard());
    test::WriteBytes(dir / "short.ss4", std::vector<std::uint8_t>(MIN_SCREEN_FILE_SIZE - 1));
    std::filesystem::create_directory(dir / "folder.ss4");
    test::WriteBytes(dir / "good2.ss4", MakePhotoLike());
    const std::string d = dir.path().string() + "/";
    const std::vector<std::string> files = {d + "good1.ss4", d + "short.ss4", d + "missing.ss4", d + "folder.ss4",
                                            d + "good2.ss4"};
    const std::string expectedErr = "ss4topng: " + d + "short.ss4: wrong size\n" +
                                    "ss4topng: " + d + "missing.ss4: unable to read (No such file or directory)\n" +
                                    "ss4topng: " + d + "folder.ss4: unable to read (Is a directory)\n";
    for (const std::string jobs : {"1", "8"}) {
        SCOPED_TRACE(jobs);
        std::filesystem::remove(dir / "good1.png");
        std::filesystem::remove(dir / "good2.png");
        const auto r = RunProcess(Command({"-j", jobs}, files));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, expectedErr);
        EXPECT_EQ(r.out, "converted 2, failed 3\n");
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"folder.ss4", "good1.png", "good1.ss4", "good2.png",
                                                        "good2.ss4", "short.ss4"}));
    }
    const auto quiet = RunProcess(Command({"-q", "-f"}, files));
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.err, expectedErr) << "errors are still printed with --quiet";
    EXPECT_EQ(quiet.out, "");
}

// A name may hold a newline or a terminal's escape: each message stays one line, the
// name's control characters shown escaped, so that no name can forge a line.
TEST(Ss4ToPngBatch, ControlCharactersInNamesAreShownEscaped)
{
    TempDir dir;
    const std::string forged = "bad\nname.ss4: converted\x1b[2K\t.ss4";
    test::WriteBytes(dir / forged, std::vector<std::uint8_t>(10));
    const auto r = RunProcess(Command({"-q"}, {(dir / forged).string()}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ss4topng: " + dir.path().string() + "/bad\\nname.ss4: converted\\x1b[2K\\t.ss4: wrong size\n");
    const auto usage = RunProcess({SS4TOPNG, "-o", (dir / "no\rsuch").string(), "a.ss4", "b.ss4"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.err.substr(0, usage.err.find('\n')),
              "ss4topng: -o " + dir.path().string() + "/no\\rsuch: with several files -o must name an existing folder");
}

TEST(Ss4ToPngBatch, UnreadableInputIsReportedWithTheSystemsReason)
{
    TempDir dir;
    test::WriteBytes(dir / "locked.ss4", MakeTestCard());
    ::chmod((dir / "locked.ss4").c_str(), 0);
    ::chmod(dir.path().c_str(), 0777);
    const std::string path = (dir / "locked.ss4").string();
    const int code = test::RunInChild(
        [&] {
            const auto r = RunProcess({SS4TOPNG, "-q", "-o", "/dev/null/x.png", path});
            return r.exitCode == 1 && r.err == "ss4topng: " + path + ": unable to read (Permission denied)\n" ? 0 : 1;
        },
        true);
    EXPECT_EQ(code, 0);
}

TEST(Ss4ToPngBatch, ExistingPngsAreReplacedOnlyWithForce)
{
    TempDir dir;
    test::WriteBytes(dir / "a.ss4", MakeTestCard());
    test::WriteBytes(dir / "b.ss4", MakePhotoLike());
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    test::WriteBytes(dir / "a.png", old);
    const std::vector<std::string> files = {(dir / "a.ss4").string(), (dir / "b.ss4").string()};

    const auto refused = RunProcess(Command({}, files));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "ss4topng: " + (dir / "a.png").string() + " exists (use --force to replace)\n");
    EXPECT_EQ(refused.out, "converted 1, failed 1\n");
    EXPECT_EQ(test::ReadBytes(dir / "a.png"), old);
    EXPECT_TRUE(std::filesystem::exists(dir / "b.png"));

    ::chmod((dir / "a.png").c_str(), 0640);
    const auto forced = RunProcess(Command({"--force"}, files));
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(forced.out, "converted 2, failed 0\n");
    EXPECT_EQ(test::DecodePng(test::ReadBytes(dir / "a.png")).pixels, Rendered(MakeTestCard(), 1).pixels);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.png", "a.ss4", "b.png", "b.ss4"})) << "no temporary left";
}

// Root may write anything, so most run as an unprivileged user; a file without its
// owner's write bit is protected from root too.
// A writable file in a read-only folder is rewritten in place, which needs a backup of
// its old bytes first: with none to be had beside it, the backup goes to the user's
// cache folder, and is gone once the file is saved.
TEST(Ss4ToPngBatch, ForceRespectsAReadOnlyFileAndOneWithoutRoomForItsBackup)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files to another user";
    constexpr uid_t nobody = 65534;
    constexpr gid_t nogroup = 65534;
    const struct {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        mode_t fileMode;
        const char* refusal;  // nullptr: written
        bool asNobody;
    } cases[] = {
        {"read-only file in a writable folder", 0755, nobody, 0444, "Permission denied", true},
        {"writable file in a read-only folder", 0555, 0, 0644, nullptr, true},
        {"read-only file, as root", 0755, nobody, 0444, "Permission denied", false},
        {"writable file in a writable folder", 0755, nobody, 0644, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        test::WriteBytes(dir / "card.ss4", MakeTestCard());
        ::chmod((dir / "card.ss4").c_str(), 0644);
        std::filesystem::create_directory(dir / "out");
        const auto png = dir / "out" / "card.png";
        const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
        test::WriteBytes(png, old);
        ASSERT_EQ(::chown(png.c_str(), nobody, nogroup), 0);
        ::chmod(png.c_str(), c.fileMode);
        ASSERT_EQ(::chown((dir / "out").c_str(), c.folderOwner, c.folderOwner == 0 ? 0 : nogroup), 0);
        ::chmod((dir / "out").c_str(), c.folderMode);
        struct stat before {};
        ::stat(png.c_str(), &before);
        const auto cache = dir / "cache";
        std::filesystem::create_directory(cache);
        ASSERT_EQ(::chown(cache.c_str(), nobody, nogroup), 0);

        const bool written = c.refusal == nullptr;
        // 0: written, 1: refused with the reason, 2: anything else.
        const int code = test::RunInChild(
            [&] {
                const auto r = RunProcess({SS4TOPNG, "-f", "-q", "-o", png.string(), (dir / "card.ss4").string()},
                                          {"XDG_CACHE_HOME=" + cache.string()});
                if (written) return r.exitCode == 0 && r.err.empty() ? 0 : 2;
                return r.exitCode == 1 &&
                               r.err == "ss4topng: " + png.string() + ": unable to write (" + c.refusal + ")\n"
                           ? 1
                           : 2;
            },
            c.asNobody);
        EXPECT_EQ(code, written ? 0 : 1);
        struct stat after {};
        ::stat(png.c_str(), &after);
        if (!written) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "the file itself is kept, never replaced";
        }
        EXPECT_EQ(after.st_uid, nobody);
        if (written) {
            EXPECT_EQ(test::DecodePng(test::ReadBytes(png)).pixels, Rendered(MakeTestCard(), 1).pixels);
        } else {
            EXPECT_EQ(test::ReadBytes(png), old);
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), {}), 1) << "a temporary was left";
        if (std::filesystem::exists(cache / "ss4view" / "backups")) {
            EXPECT_TRUE(std::filesystem::is_empty(cache / "ss4view" / "backups")) << "a backup was left";
        }
    }
}

TEST(Ss4ToPngBatch, NoFileOfTheBatchReplacesAnotherOrAnInput)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    test::WriteBytes(dir / "a.ss4", MakeTestCard());
    test::WriteBytes(dir / "a.SS4", MakeNoise());
    test::WriteBytes(dir / "pic.png", MakePhotoLike());  // a screen file with a misleading name
    const std::string d = dir.path().string() + "/";
    for (const std::string force : {"--quiet", "--force"}) {
        SCOPED_TRACE(force);
        std::filesystem::remove(dir / "out" / "a.png");
        const auto r = RunProcess({SS4TOPNG, force, "-o", d + "out", d + "a.ss4", d + "a.SS4"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "ss4topng: " + d + "a.SS4: not converted: " + d + "out/a.png is the output of " + d + "a.ss4\n");
        EXPECT_EQ(test::DecodePng(test::ReadBytes(dir / "out" / "a.png")).pixels, Rendered(MakeTestCard(), 1).pixels);

        const auto self = RunProcess({SS4TOPNG, force, d + "pic.png"});
        EXPECT_EQ(self.exitCode, 1);
        EXPECT_EQ(self.err, "ss4topng: " + d +
                                "pic.png: not converted: its PNG would replace the file itself (-o names another)\n");
        EXPECT_EQ(test::ReadBytes(dir / "pic.png"), MakePhotoLike());
    }
    // The same file named twice is converted once.
    const auto twice = RunProcess({SS4TOPNG, "-f", d + "a.ss4", d + "./a.ss4"});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_NE(twice.err.find("is the output of"), std::string::npos) << twice.err;
}

// Runs the tool on /dev/stdin fed with the first count bytes of file through a pipe.
test::ProcessResult RunPiped(const std::string& count, const std::string& file, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/bin/sh", "-c", "head -c \"$1\" \"$2\" | { shift 2; exec \"$@\"; }", "sh", count,
                                     file, SS4TOPNG};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv);
}

// A pipe or a device gives no name for the output to be written under: without -o it
// is a usage error and nothing is written. With -o a pipe is read as it comes.
TEST(Ss4ToPngBatch, APipeOrADeviceNeedsOutputAndAPipeIsReadAsItComes)
{
    TempDir dir;
    const auto card = MakeTestCard();
    test::WriteBytes(dir / "card.ss4", card);
    std::filesystem::create_symlink("/dev/stdin", dir / "in.ss4");
    std::filesystem::create_symlink("/dev/zero", dir / "zero.ss4");
    const std::string d = dir.path().string() + "/";
    const std::string usage = "usage: ss4topng [-z 1|2] [-o OUTPUT] [-f] [-j N] [-q] FILE.ss4...\n";

    const auto pipe = RunPiped("100000", d + "card.ss4", {d + "card.ss4", d + "in.ss4"});
    EXPECT_EQ(pipe.exitCode, 2);
    EXPECT_EQ(pipe.err, "ss4topng: " + d + "in.ss4: reading a pipe needs -o\n" + usage);
    const auto device = RunProcess({SS4TOPNG, d + "zero.ss4"});
    EXPECT_EQ(device.exitCode, 2);
    EXPECT_EQ(device.err, "ss4topng: " + d + "zero.ss4: reading a device needs -o\n" + usage);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"card.ss4", "in.ss4", "zero.ss4"})) << "nothing is written";

    const struct {
        const char* bytes;
        bool converted;
    } cases[] = {
        {"24617", true},    // a screen file, exactly
        {"100000", true},   // longer: read no further than a screen needs
        {"24616", false},   // one byte short of a screen file
        {"24592", false},   // the picture's bytes alone
        {"0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::vector<std::uint8_t> stream = card;
        stream.resize(100000, 0x5A);
        test::WriteBytes(dir / "stream", stream);
        std::filesystem::remove(dir / "out.png");
        const auto r = RunPiped(c.bytes, d + "stream", {"-q", "-o", d + "out.png", "/dev/stdin"});
        if (c.converted) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(test::DecodePng(test::ReadBytes(dir / "out.png")).pixels, Rendered(card, 1).pixels);
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "ss4topng: /dev/stdin: wrong size\n");
            EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
        }
    }

    // A FIFO nobody writes to ends at once.
    ASSERT_EQ(::mkfifo((dir / "fifo.ss4").c_str(), 0600), 0);
    const auto fifo = RunProcess({SS4TOPNG, "-q", "-o", d + "out.png", d + "fifo.ss4"});
    EXPECT_EQ(fifo.exitCode, 1);
    EXPECT_EQ(fifo.err, "ss4topng: " + d + "fifo.ss4: wrong size\n");
}

TEST(Ss4ToPngBatch, OutputDoesNotDependOnTheNumberOfJobs)
{
    TempDir in;
    TempDir one;
    TempDir eight;
    const auto files = MakeCollection(in, 40);
    const auto r1 = RunProcess(Command({"-j", "1", "-f", "-q", "-o", one.path().string()}, files));
    const auto r8 = RunProcess(Command({"-j", "8", "-f", "-q", "-o", eight.path().string()}, files));
    ASSERT_EQ(r1.exitCode, 0) << r1.err;
    ASSERT_EQ(r8.exitCode, 0) << r8.err;
    ASSERT_EQ(one.List(), eight.List());
    ASSERT_EQ(one.List().size(), files.size());
    for (const auto& name : one.List()) {
        EXPECT_EQ(test::ReadBytes(one / name), test::ReadBytes(eight / name)) << name;
    }
}

TEST(Ss4ToPngBatch, DoubleDashEndsTheOptions)
{
    TempDir dir;
    test::WriteBytes(dir / "-q.ss4", MakeTestCard());
    const std::string cwdBefore = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    const auto asOption = RunProcess({SS4TOPNG, "-q.ss4"});
    const auto asFile = RunProcess({SS4TOPNG, "-q", "--", "-q.ss4"});
    std::filesystem::current_path(cwdBefore);
    EXPECT_EQ(asOption.exitCode, 2);
    EXPECT_EQ(asFile.exitCode, 0) << asFile.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "-q.png"));
}

TEST(Ss4ToPngBatch, AHugeFileIsConvertedFromItsFirstBytes)
{
    TempDir dir;
    const auto path = dir / "huge.ss4";
    test::WriteBytes(path, MakeTestCard());
    ASSERT_EQ(::truncate(path.c_str(), std::int64_t{8} << 30), 0);  // 8 GiB, sparse
    const auto run = test::RunCountingReads({SS4TOPNG, "-q", path.string()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LT(run.bytesRead, 1u << 20) << "read much more than a picture needs";
    EXPECT_EQ(test::DecodePng(test::ReadBytes(dir / "huge.png")).pixels, Rendered(MakeTestCard(), 1).pixels);
}

TEST(Ss4ToPngBatch, ProgressIsShownOnlyOnATerminalAndCleared)
{
    TempDir dir;
    const auto files = MakeCollection(dir, 3);
    test::WriteBytes(dir / "short.ss4", std::vector<std::uint8_t>(10));
    auto withBad = files;
    withBad.push_back((dir / "short.ss4").string());

    const auto batch = test::RunWithTerminalStderr(Command({"-j", "2"}, withBad));
    EXPECT_EQ(batch.exitCode, 1);
    EXPECT_NE(batch.err.find("\r\033[Kss4topng: "), std::string::npos) << batch.err;
    EXPECT_NE(batch.err.find("ss4topng: " + (dir / "short.ss4").string() + ": wrong size\r\n"), std::string::npos)
        << "a message is printed whole on its own line: " << batch.err;
    ASSERT_GE(batch.err.size(), 4u);
    EXPECT_EQ(batch.err.substr(batch.err.size() - 4), "\r\033[K") << "the progress line is cleared at the end";

    const auto single = test::RunWithTerminalStderr({SS4TOPNG, "-f", files.front()});
    EXPECT_EQ(single.exitCode, 0);
    EXPECT_EQ(single.err, "") << "one file needs no progress";
    const auto quiet = test::RunWithTerminalStderr(Command({"-q", "-f"}, files));
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
    const auto notTerminal = RunProcess(Command({"-f"}, withBad));
    EXPECT_EQ(notTerminal.err.find('\r'), std::string::npos) << notTerminal.err;
}


TEST(Ss4ToPngBatch, AnInterruptedBatchStopsCleanly)
{
    TempDir in;
    TempDir out;
    // Far more work than the time the test needs to see the first file.
    std::vector<std::string> files;
    for (int i = 0; i < 400; ++i) {
        const auto path = in / ("n" + std::to_string(i) + ".ss4");
        test::WriteBytes(path, MakeNoise(static_cast<std::uint32_t>(i + 1)));
        files.push_back(path.string());
    }
    const int pid = test::StartQuietly(Command({"-j", "1", "-q", "-o", out.path().string()}, files));
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.List().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGINT);
    const int status = test::WaitForStatus(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    const auto written = out.List();
    EXPECT_LT(written.size(), files.size());
    for (const auto& name : written) {
        EXPECT_NE(name.front(), '.') << "temporary file left: " << name;
        EXPECT_FALSE(test::DecodePng(test::ReadBytes(out / name)).Empty()) << name << " is incomplete";
    }
}

}  // namespace
}  // namespace ss4
