// A save killed, or failing, at each of its system calls in turn (strace's fault
// injection), and what it leaves: the target whole with its old bytes or its new
// ones, nothing beside it, but for the moments the saving guide names: a finished
// temporary between its link and its rename, the old bytes' backup while a file is
// rewritten in place.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>

#include "tests/support/png_inspect.h"
#include "tests/support/process.h"

namespace ss4 {
namespace {

using test::RunProcess;
using test::TempDir;

#define REQUIRE_STRACE()                                                                           \
    if (SANITIZED) GTEST_SKIP() << "strace's injections are left out under the sanitizers";      \
    if (std::string(STRACE).empty()) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";

#ifdef SS4_SANITIZED
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) { return test::PatternBytes(size, seed); }

enum class Start { NoTarget, Target, HardLinked };

struct SaveCase {
    const char* name;
    Start start;
    std::size_t oldSize;
    std::size_t newSize;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

// One folder, "out", holding the target "pic.png" (and "alias.png", another name of
// it), and the new bytes outside it.
struct Scene {
    TempDir dir;
    std::filesystem::path folder = dir / "out";
    std::filesystem::path target = folder / "pic.png";
    std::filesystem::path source = dir / "new.bin";
    std::vector<std::uint8_t> old;
    std::vector<std::uint8_t> fresh;

    explicit Scene(const SaveCase& c) : old(Pattern(c.oldSize, 1)), fresh(Pattern(c.newSize, 2))
    {
        std::filesystem::create_directory(folder);
        test::WriteBytes(source, fresh);
        if (c.start == Start::NoTarget) return;
        test::WriteBytes(target, old);
        ::chmod(target.c_str(), 0640);
        if (c.start == Start::HardLinked) std::filesystem::create_hard_link(target, folder / "alias.png");
    }

    std::vector<std::string> Save(const std::string& inject) const
    {
        return {STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "inject=" + inject, SAVE_BYTES, source.string(),
                target.string()};
    }
};

struct Call {
    std::string name;
    int occurrence;  // among the process's calls of that name, from 1
    std::string line;
};

// The system calls of the save, between the two markers, in order.
std::vector<Call> SaveCalls(const std::string& trace)
{
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    int markers = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of("0123456789 ");
        const std::size_t open = line.find('(', start);
        if (start == std::string::npos || open == std::string::npos || line[start] == '+' || line[start] == '-') continue;
        const std::string name = line.substr(start, open - start);
        const int occurrence = ++seen[name];
        if (name == "getppid") {
            ++markers;
        } else if (markers == 1) {
            calls.push_back({name, occurrence, line.substr(start)});
        }
    }
    return calls;
}

std::vector<Call> TraceSave(const SaveCase& c)
{
    const Scene scene(c);
    const std::string log = (scene.dir / "trace").string();
    const auto r = RunProcess({STRACE, "-f", "-qq", "-o", log, SAVE_BYTES, scene.source.string(), scene.target.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string trace;
    for (const std::uint8_t b : test::ReadBytes(log)) trace.push_back(static_cast<char>(b));
    return SaveCalls(trace);
}

std::optional<std::vector<std::uint8_t>> Contents(const std::filesystem::path& path)
{
    if (!std::filesystem::exists(path)) return std::nullopt;
    return test::ReadBytes(path);
}

bool StartsAndEnds(const std::string& name, const std::string& start, const std::string& end)
{
    return name.size() > start.size() + end.size() && name.compare(0, start.size(), start) == 0 &&
           name.compare(name.size() - end.size(), end.size(), end) == 0;
}

// What any save, finished or not, may leave.
void ExpectWholeOldOrNew(const SaveCase& c, const Scene& scene, bool killed)
{
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(scene.folder)) {
        const std::string name = entry.path().filename();
        if (name != "pic.png" && name != "alias.png") others.push_back(name);
    }
    const auto now = Contents(scene.target);
    const auto old = c.start == Start::NoTarget ? std::nullopt : std::optional(scene.old);
    if (c.start == Start::HardLinked) {
        struct stat a {}, b {};
        ASSERT_EQ(::stat(scene.target.c_str(), &a), 0);
        ASSERT_EQ(::stat((scene.folder / "alias.png").c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino) << "the links were parted";
    }
    if (others.empty()) {
        EXPECT_TRUE(now == old || now == scene.fresh) << "neither the old bytes nor the new";
        return;
    }
    ASSERT_EQ(others.size(), 1u) << others[0];
    EXPECT_TRUE(killed) << others[0] << " left by a save that was not killed";
    const std::filesystem::path left = scene.folder / others[0];
    if (c.start == Start::HardLinked) {
        // Rewritten in place: the target may be anything while the backup holds the old
        // bytes, with the target's permissions.
        EXPECT_TRUE(StartsAndEnds(others[0], ".pic.png.", ".bak")) << others[0];
        EXPECT_EQ(Contents(left), old) << "the backup is not the whole old file";
        struct stat st {};
        ::stat(left.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    } else {
        // Killed between the link and the rename: the old file in place, the new beside it.
        EXPECT_TRUE(StartsAndEnds(others[0], ".pic.png.", ".tmp")) << others[0];
        EXPECT_EQ(Contents(left), scene.fresh);
        EXPECT_EQ(now, old);
    }
}

class KilledSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(KilledSave, AtEachSystemCallLeavesTheOldBytesOrTheNew)
{
    REQUIRE_STRACE();
    const SaveCase& c = GetParam();
    const std::vector<Call> calls = TraceSave(c);
    ASSERT_GE(calls.size(), 5u) << "the trace holds no save";
    for (const Call& call : calls) {
        SCOPED_TRACE("killed at " + call.line);
        const Scene scene(c);
        const auto r = RunProcess(scene.Save(call.name + ":signal=KILL:when=" + std::to_string(call.occurrence)));
        EXPECT_EQ(r.exitCode, -1) << "not killed";
        ExpectWholeOldOrNew(c, scene, true);
    }
}

TEST_P(KilledSave, FailingAtEachSystemCallLeavesNothingBehind)
{
    REQUIRE_STRACE();
    const SaveCase& c = GetParam();
    for (const Call& call : TraceSave(c)) {
        // A file that cannot be removed stays, whatever the saving does.
        if (call.name == "unlink") continue;
        for (const char* error : {"EIO", "ENOSPC"}) {
            SCOPED_TRACE(std::string(error) + " at " + call.line);
            const Scene scene(c);
            const auto r = RunProcess(
                scene.Save(call.name + ":error=" + error + ":when=" + std::to_string(call.occurrence)));
            EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << r.err;
            ExpectWholeOldOrNew(c, scene, false);
            if (r.exitCode == 0) {
                EXPECT_EQ(Contents(scene.target), scene.fresh) << "success claimed";
            }
        }
    }
}

// Where the file system has no unnamed files, the save goes on under a named temporary
// (and a named backup) and still leaves nothing.
TEST_P(KilledSave, WithoutUnnamedFilesStillSaves)
{
    REQUIRE_STRACE();
    const SaveCase& c = GetParam();
    std::vector<int> unnamed;
    for (const Call& call : TraceSave(c)) {
        if (call.name == "openat" && call.line.find("O_TMPFILE") != std::string::npos) unnamed.push_back(call.occurrence);
    }
    ASSERT_EQ(unnamed.size(), 1u);
    const Scene scene(c);
    const auto r = RunProcess(scene.Save("openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed.front())));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Contents(scene.target), scene.fresh);
    ExpectWholeOldOrNew(c, scene, false);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, KilledSave,
    ::testing::Values(SaveCase{"new_file", Start::NoTarget, 0, 3000},
                      SaveCase{"replaced_by_a_rename", Start::Target, 5000, 3000},
                      SaveCase{"hard_linked_rewritten_in_place_shorter", Start::HardLinked, 5000, 3000},
                      SaveCase{"hard_linked_rewritten_in_place_longer", Start::HardLinked, 3000, 100000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ss4
