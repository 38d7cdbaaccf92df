// A save killed, or failing, at each of its system calls in turn (strace's fault
// injection), and what it leaves: the target whole with its old bytes or its new
// ones, nothing beside it, but for the moments the saving guide names: a finished
// temporary between its link and its rename, the old bytes' backup while a file is
// rewritten in place.
#include <gtest/gtest.h>

#include <algorithm>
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

// NoTarget: a new file. Target: replaced by a rename. HardLinked, OwnedElsewhere (a
// file of another user's that the saver may write), InReadOnlyFolder (a file the saver
// may write in a folder that takes no new file, its backup in the saver's cache):
// rewritten in place.
enum class Start { NoTarget, Target, HardLinked, OwnedElsewhere, InReadOnlyFolder };

constexpr uid_t NOBODY = 65534;
constexpr uid_t OTHER_USER = 65533;

struct SaveCase {
    const char* name;
    Start start;
    std::size_t oldSize;
    std::size_t newSize;
    uid_t owner = 0;  // of the target, and its group's number too
    mode_t mode = 0640;
    bool asNobody = false;  // the save runs as nobody, root otherwise
    // What a backup beside a file rewritten in place must be: the file's owner and mode,
    // or the saver's alone when it may not give the file's owner.
    uid_t backupOwner = 0;
    mode_t backupMode = 0640;
    // On a file system without unnamed files or RENAME_NOREPLACE (a preloaded shim):
    // every temporary and backup is named from the start.
    bool named = false;
};

bool InPlace(const SaveCase& c) { return c.start != Start::NoTarget && c.start != Start::Target; }

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

// One folder, "out", holding the target "pic.png" (and "alias.png", another name of
// it), the new bytes outside it, and the saver's cache folder.
struct Scene {
    TempDir dir;
    std::filesystem::path folder = dir / "out";
    std::filesystem::path target = folder / "pic.png";
    std::filesystem::path source = dir / "new.bin";
    std::filesystem::path cache = dir / "cache";
    std::filesystem::path backups = cache / "ss4view" / "backups";
    bool named;
    std::vector<std::uint8_t> old;
    std::vector<std::uint8_t> fresh;

    bool asNobody;
    ino_t inode = 0;

    explicit Scene(const SaveCase& c)
        : named(c.named), old(Pattern(c.oldSize, 1)), fresh(Pattern(c.newSize, 2)), asNobody(c.asNobody)
    {
        std::filesystem::create_directory(folder);
        std::filesystem::create_directory(cache);
        if (c.asNobody && ::chown(cache.c_str(), NOBODY, NOBODY) != 0) ADD_FAILURE() << "cannot give the cache away";
        test::WriteBytes(source, fresh);
        if (c.asNobody) {
            ::chmod(dir.path().c_str(), 0755);
            ::chmod(folder.c_str(), 0777);
            ::chmod(source.c_str(), 0644);
        }
        if (c.start == Start::NoTarget) return;
        test::WriteBytes(target, old);
        if (::chown(target.c_str(), c.owner, c.owner) != 0 || ::chmod(target.c_str(), c.mode) != 0) {
            ADD_FAILURE() << "cannot give the target its owner";
        }
        if (c.start == Start::HardLinked) std::filesystem::create_hard_link(target, folder / "alias.png");
        if (c.start == Start::InReadOnlyFolder) ::chmod(folder.c_str(), 0555);
        struct stat st {};
        ::stat(target.c_str(), &st);
        inode = st.st_ino;
    }

    // strace, with what it is given, over the save (as nobody when the case says).
    std::vector<std::string> Trace(std::vector<std::string> options) const
    {
        std::vector<std::string> argv = {STRACE, "-f", "-qq", "-E", "XDG_CACHE_HOME=" + cache.string()};
        if (named) options.insert(options.end(), {"-E", std::string("LD_PRELOAD=") + NO_UNNAMED_FILES});
        if (asNobody) options.insert(options.end(), {"-u", "nobody"});
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {SAVE_BYTES, source.string(), target.string()});
        return argv;
    }

    std::vector<std::string> Save(const std::string& inject) const
    {
        return Trace({"-o", "/dev/null", "-e", "inject=" + inject});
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
    const auto r = RunProcess(scene.Trace({"-o", log}));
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

bool IsPrefix(const std::optional<std::vector<std::uint8_t>>& part, const std::vector<std::uint8_t>& whole)
{
    return part && part->size() <= whole.size() && std::equal(part->begin(), part->end(), whole.begin());
}

// What any save, finished or not, may leave.
void ExpectWholeOldOrNew(const SaveCase& c, const Scene& scene, bool killed)
{
    std::vector<std::filesystem::path> others;
    for (const auto& entry : std::filesystem::directory_iterator(scene.folder)) {
        const std::string name = entry.path().filename();
        if (name != "pic.png" && name != "alias.png") others.push_back(entry.path());
    }
    if (std::filesystem::exists(scene.backups)) {
        for (const auto& entry : std::filesystem::directory_iterator(scene.backups)) others.push_back(entry.path());
    }
    const auto now = Contents(scene.target);
    const auto old = c.start == Start::NoTarget ? std::nullopt : std::optional(scene.old);
    if (InPlace(c)) {
        struct stat st {};
        ASSERT_EQ(::stat(scene.target.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, scene.inode) << "replaced, not rewritten: its links or its owner are lost";
        EXPECT_EQ(st.st_uid, c.owner);
    }
    if (others.empty()) {
        EXPECT_TRUE(now == old || now == scene.fresh) << "neither the old bytes nor the new";
        return;
    }
    ASSERT_EQ(others.size(), 1u) << others[0];
    const std::filesystem::path& left = others[0];
    const std::string name = left.filename();
    EXPECT_TRUE(killed) << left << " left by a save that was not killed";
    if (StartsAndEnds(name, ".pic.png.", ".tmp") && (InPlace(c) || c.named)) {
        // A temporary named from the start, killed while it was written: the backup of a
        // file to be rewritten, or the new file, and the target not yet touched.
        EXPECT_EQ(now, old) << "the target was touched while " << name << " was written";
        EXPECT_TRUE(IsPrefix(Contents(left), InPlace(c) ? scene.old : scene.fresh)) << name;
    } else if (InPlace(c)) {
        // Rewritten in place: the target may be anything while the backup holds the old
        // bytes, with the target's owner and permissions where the saver could give them.
        EXPECT_TRUE(StartsAndEnds(name, ".pic.png.", ".bak")) << name;
        EXPECT_EQ(left.parent_path(), c.start == Start::InReadOnlyFolder ? scene.backups : scene.folder);
        EXPECT_EQ(Contents(left), old) << "the backup is not the whole old file";
        struct stat st {};
        ::stat(left.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, c.backupMode);
        EXPECT_EQ(st.st_uid, c.backupOwner);
    } else {
        // Killed between the link and the rename: the old file in place, the new beside it.
        EXPECT_TRUE(StartsAndEnds(name, ".pic.png.", ".tmp")) << name;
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
            const auto old = c.start == Start::NoTarget ? std::nullopt : std::optional(scene.old);
            if (r.exitCode == 0) {
                EXPECT_EQ(Contents(scene.target), scene.fresh) << "success claimed";
                struct stat st {};
                if (c.start != Start::NoTarget && ::stat(scene.target.c_str(), &st) == 0) {
                    EXPECT_EQ(st.st_mode & 07777, c.mode) << "the permissions changed";
                }
            } else {
                EXPECT_EQ(Contents(scene.target), old) << "a failure said with the new file in place: " << r.err;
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
    if (c.named) GTEST_SKIP() << "named from the start already";
    if (c.start == Start::InReadOnlyFolder) GTEST_SKIP() << "its three unnamed files are refused in NamedTemporaries";
    std::vector<int> unnamed;
    for (const Call& call : TraceSave(c)) {
        if (call.name == "openat" && call.line.find("O_TMPFILE") != std::string::npos) unnamed.push_back(call.occurrence);
    }
    // Each refusal adds the open of a named file, so a second unnamed file's open comes
    // one later than in the trace: the injection takes the first and that one.
    ASSERT_TRUE(unnamed.size() == 1 || unnamed.size() == 2) << unnamed.size();
    std::string when = std::to_string(unnamed[0]);
    if (unnamed.size() == 2) {
        const int second = unnamed[1] + 1;
        when += ".." + std::to_string(second) + "+" + std::to_string(second - unnamed[0]);
    }
    const Scene scene(c);
    const auto r = RunProcess(scene.Save("openat:error=EOPNOTSUPP:when=" + when));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Contents(scene.target), scene.fresh);
    ExpectWholeOldOrNew(c, scene, false);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, KilledSave,
    ::testing::Values(SaveCase{"new_file", Start::NoTarget, 0, 3000},
                      SaveCase{"replaced_by_a_rename", Start::Target, 5000, 3000},
                      SaveCase{"hard_linked_rewritten_in_place_shorter", Start::HardLinked, 5000, 3000},
                      SaveCase{"hard_linked_rewritten_in_place_longer", Start::HardLinked, 3000, 100000},
                      // Root keeps a user's file as the user's, and its backup too.
                      SaveCase{.name = "hard_linked_users_file_saved_by_root", .start = Start::HardLinked,
                               .oldSize = 5000, .newSize = 3000, .owner = NOBODY, .backupOwner = NOBODY},
                      // The saver cannot give the backup another user's ownership: only
                      // the saver may read it then.
                      SaveCase{.name = "another_users_file_saved_by_nobody", .start = Start::OwnedElsewhere,
                               .oldSize = 5000, .newSize = 3000, .owner = OTHER_USER, .mode = 0666,
                               .asNobody = true, .backupOwner = NOBODY, .backupMode = 0600},
                      SaveCase{.name = "file_in_a_read_only_folder_saved_by_nobody", .start = Start::InReadOnlyFolder,
                               .oldSize = 5000, .newSize = 3000, .owner = NOBODY, .asNobody = true,
                               .backupOwner = NOBODY}),
    [](const auto& info) { return std::string(info.param.name); });

// The same without unnamed files or RENAME_NOREPLACE, as on some FUSE mounts.
INSTANTIATE_TEST_SUITE_P(
    NamedTemporaries, KilledSave,
    ::testing::Values(SaveCase{.name = "new_file", .start = Start::NoTarget, .oldSize = 0, .newSize = 3000, .named = true},
                      SaveCase{.name = "replaced_by_a_rename", .start = Start::Target, .oldSize = 5000, .newSize = 3000,
                               .named = true},
                      SaveCase{.name = "hard_linked_rewritten_in_place", .start = Start::HardLinked, .oldSize = 5000,
                               .newSize = 3000, .named = true},
                      SaveCase{.name = "another_users_file_saved_by_nobody", .start = Start::OwnedElsewhere,
                               .oldSize = 5000, .newSize = 3000, .owner = OTHER_USER, .mode = 0666,
                               .asNobody = true, .backupOwner = NOBODY, .backupMode = 0600, .named = true},
                      SaveCase{.name = "file_in_a_read_only_folder_saved_by_nobody", .start = Start::InReadOnlyFolder,
                               .oldSize = 5000, .newSize = 3000, .owner = NOBODY, .asNobody = true,
                               .backupOwner = NOBODY, .named = true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ss4
