// What a newcomer's first commands meet at the edges: standard output that cannot be
// written, inputs named in /dev or /proc whose outputs would land beside them, and a
// file whose output would be itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/png_inspect.h"
#include "tests/support/process.h"
#include "tools/sample_screens.h"

namespace ss4 {
namespace {

using test::RunProcess;
using test::TempDir;

// argv with standard output on /dev/full, where every write fails with ENOSPC.
test::ProcessResult RunIntoFullDisk(const std::vector<std::string>& argv)
{
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" > /dev/full", "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return RunProcess(shell);
}

std::string NameOf(const std::string& program) { return program.substr(program.rfind('/') + 1); }

TEST(StandardOutput, AWriteErrorIsAnErrorInEveryProgram)
{
    TempDir dir;
    test::WriteBytes(dir / "card.ss4", MakeTestCard());
    const std::string card = (dir / "card.ss4").string();
    // A picture for imgtoss4: the card as a PNG.
    ASSERT_EQ(RunProcess({SS4TOPNG, "-q", card}).exitCode, 0);
    const std::string png = (dir / "card.png").string();
    std::filesystem::create_directory(dir / "out");
    std::vector<std::vector<std::string>> lines;
    for (const std::string program : {SS4TOPNG, IMGTOSS4, SS4_THUMBNAILER, SS4VIEW}) {
        if (program.empty()) continue;
        lines.push_back({program, "--help"});
        lines.push_back({program, "-V"});
    }
    // What the converters print after converting: the summary, the report.
    lines.push_back({SS4TOPNG, "-f", "-o", (dir / "a.png").string(), card});
    lines.push_back({IMGTOSS4, "-f", "-o", (dir / "a.ss4").string(), png});
    lines.push_back({IMGTOSS4, "-q", "--report", "-f", "-o", (dir / "b.ss4").string(), png});
    std::filesystem::copy_file(png, dir / "copy.png");
    lines.push_back({IMGTOSS4, "-q", "--report", "-f", "-j", "2", "-o", (dir / "out").string(), png,
                     (dir / "copy.png").string()});
    for (const auto& line : lines) {
        SCOPED_TRACE(line[0] + " " + line[1]);
        const auto r = RunIntoFullDisk(line);
        EXPECT_EQ(r.exitCode, 1);
        const std::string expected = NameOf(line[0]) + ": unable to write to standard output (No space left on device)\n";
        ASSERT_GE(r.err.size(), expected.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - expected.size()), expected);
    }
    // The screens themselves are written: only what was printed is lost.
    EXPECT_EQ(test::ReadBytes(dir / "b.ss4").size(), 24617u);
    EXPECT_EQ(test::ReadBytes(dir / "out" / "copy.ss4").size(), 24617u);
    // And what prints nothing still succeeds there.
    EXPECT_EQ(RunIntoFullDisk({IMGTOSS4, "-q", "-f", "-o", (dir / "c.ss4").string(), png}).exitCode, 0);
}

// /dev/stdin read from a file (not a pipe) is a plain file behind its name, but the
// name gives the output's place: the screen would go into /dev. Such names need -o.
TEST(SystemPlaces, InputsNamedInDevOrProcNeedOutput)
{
    TempDir dir;
    test::WriteBytes(dir / "card.ss4", MakeTestCard());
    ASSERT_EQ(RunProcess({SS4TOPNG, "-q", (dir / "card.ss4").string()}).exitCode, 0);
    std::filesystem::create_symlink("/dev/stdin", dir / "stdin.png");
    const std::string d = dir.path().string() + "/";
    struct Case {
        std::string program;
        std::string input;  // read with standard input from this file
        std::string name;   // as given
        const char* place;
    };
    const Case cases[] = {
        {IMGTOSS4, "card.png", "/dev/stdin", "/dev"},
        {IMGTOSS4, "card.png", "/dev/fd/0", "/dev"},
        {IMGTOSS4, "card.png", "/proc/self/fd/0", "/proc"},
        {IMGTOSS4, "card.png", d + "stdin.png", "/dev"},
        {SS4TOPNG, "card.ss4", "/dev/stdin", "/dev"},
        {SS4TOPNG, "card.ss4", "/proc/self/fd/0", "/proc"},
    };
    const auto before = dir.List();
    for (const Case& c : cases) {
        SCOPED_TRACE(NameOf(c.program) + " " + c.name);
        const auto r = RunProcess({"/bin/sh", "-c", "exec \"$1\" \"$2\" < \"$3\"", "sh", c.program, c.name, d + c.input});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                  NameOf(c.program) + ": " + c.name + ": reading from " + c.place + " needs -o\n");
    }
    EXPECT_EQ(dir.List(), before) << "nothing is written";

    // With -o it is read; a picture in /dev/shm is an ordinary file.
    const auto named = RunProcess({"/bin/sh", "-c", "exec \"$1\" -q -o \"$2\" /dev/stdin < \"$3\"", "sh", IMGTOSS4,
                                   d + "out.ss4", d + "card.png"});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(test::ReadBytes(dir / "out.ss4").size(), 24617u);
    if (std::filesystem::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) {
        const std::string shm = "/dev/shm/ss4-test-" + std::to_string(::getpid());
        std::filesystem::copy_file(dir / "card.ss4", shm + ".ss4");
        const auto r = RunProcess({SS4TOPNG, "-q", shm + ".ss4"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(std::filesystem::exists(shm + ".png"));
        std::filesystem::remove(shm + ".ss4");
        std::filesystem::remove(shm + ".png");
    }
}

// A picture named .ss4 (a PNG renamed, say) would become a screen of its own name.
TEST(OwnInput, SaysTheOutputWouldReplaceItAndThatOutputNamesAnother)
{
    TempDir dir;
    test::WriteBytes(dir / "card.ss4", MakeTestCard());
    ASSERT_EQ(RunProcess({SS4TOPNG, "-q", (dir / "card.ss4").string()}).exitCode, 0);
    std::filesystem::copy_file(dir / "card.png", dir / "renamed.ss4");
    const auto bytes = test::ReadBytes(dir / "renamed.ss4");
    const auto r = RunProcess({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" -f renamed.ss4", "sh", dir.path().string(),
                               IMGTOSS4});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "imgtoss4: renamed.ss4: not converted: its screen would replace the file itself (-o names "
                     "another)\n");
    EXPECT_EQ(test::ReadBytes(dir / "renamed.ss4"), bytes);
    const auto other = RunProcess({IMGTOSS4, "-q", "-o", (dir / "other.ss4").string(), (dir / "renamed.ss4").string()});
    EXPECT_EQ(other.exitCode, 0) << other.err;
}

}  // namespace
}  // namespace ss4
