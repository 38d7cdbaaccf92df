// Replacing a file that belongs to someone: what is written, which way, and what a
// failure leaves. The cases run as an unprivileged user, since root may write anything.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "export/file_writer.h"
#include "tests/support/child.h"
#include "tests/support/png_inspect.h"

namespace ss4 {
namespace {

using test::TempDir;

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;
constexpr uid_t OTHER_USER = 65533;  // needs no entry in /etc/passwd to own a file
constexpr gid_t OTHER_GROUP = 65533;

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) { return test::PatternBytes(size, seed); }

struct stat StatOf(const std::filesystem::path& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

void Own(const std::filesystem::path& path, uid_t uid, gid_t gid, mode_t mode)
{
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Writes bytes to path in a child, as nobody or as root, and returns 0 or the errno.
int WriteAs(bool asNobody, const std::vector<std::uint8_t>& bytes, const std::filesystem::path& path,
            std::uint64_t fileSizeLimit = 0)
{
    return test::RunInChild(
        [&] {
            if (fileSizeLimit != 0) {
                // A full disk without filling one: writing past the limit fails with EFBIG.
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 254;
            }
            const Failure failed = WriteFileContents(bytes, path, Overwrite::Replace);
            if (failed.Ok()) return 0;
            if (failed.code != FailureCode::UnableToWrite) return 252;
            return failed.systemError == 0 ? 253 : failed.systemError;
        },
        asNobody);
}

// One folder with one file, "pic.png" (and its second name "alias.png" when linked),
// owned as the case says.
struct Ownership {
    uid_t folderUid = NOBODY;
    gid_t folderGid = NOGROUP;
    mode_t folderMode = 0755;
    uid_t fileUid = NOBODY;
    gid_t fileGid = NOGROUP;
    mode_t fileMode = 0644;
    bool hardLinked = false;
    bool sharedByAcl = false;  // an ACL lets OTHER_USER write it too
};

constexpr const char* ACL_XATTR = "system.posix_acl_access";

// The kernel's ACL layout: a version, then (tag, permissions, id) entries in tag order.
std::vector<std::uint8_t> AclForOtherUser()
{
    std::vector<std::uint8_t> acl = {2, 0, 0, 0};
    const auto add = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        for (int i = 0; i < 2; ++i) acl.push_back(static_cast<std::uint8_t>(tag >> (8 * i)));
        for (int i = 0; i < 2; ++i) acl.push_back(static_cast<std::uint8_t>(perm >> (8 * i)));
        for (int i = 0; i < 4; ++i) acl.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    };
    constexpr std::uint32_t none = 0xFFFFFFFF;
    add(0x01, 6, none);        // owner: rw
    add(0x02, 6, OTHER_USER);  // OTHER_USER: rw
    add(0x04, 4, none);        // owning group: r
    add(0x10, 6, none);        // mask: rw
    add(0x20, 4, none);        // others: r
    return acl;
}

std::size_t AclSize(const std::filesystem::path& path)
{
    const ssize_t size = ::getxattr(path.c_str(), ACL_XATTR, nullptr, 0);
    return size < 0 ? 0 : static_cast<std::size_t>(size);
}

struct Prepared {
    std::filesystem::path folder;
    std::filesystem::path file;
    struct stat before {};
};

Prepared Prepare(const TempDir& dir, const Ownership& s, const std::vector<std::uint8_t>& old)
{
    Prepared p;
    p.folder = dir / "folder";
    p.file = p.folder / "pic.png";
    std::filesystem::create_directory(p.folder);
    test::WriteBytes(p.file, old);
    if (s.hardLinked) std::filesystem::create_hard_link(p.file, p.folder / "alias.png");
    Own(p.file, s.fileUid, s.fileGid, s.fileMode);
    if (s.sharedByAcl) {
        const auto acl = AclForOtherUser();
        ::setxattr(p.file.c_str(), ACL_XATTR, acl.data(), acl.size(), 0);  // checked by the test
    }
    Own(p.folder, s.folderUid, s.folderGid, s.folderMode);
    ::chmod(dir.path().c_str(), 0755);
    p.before = StatOf(p.file);
    return p;
}

std::vector<std::string> Names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

#define REQUIRE_ROOT()                                                                      \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";

enum class Way { InPlace, Renamed };

struct ReplaceCase {
    const char* name;
    Ownership setup;
    bool asNobody;
    Way way;
    std::size_t oldSize;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class Replacing : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replacing, WritesTheNewBytesAndKeepsWhatTheFileHad)
{
    REQUIRE_ROOT();
    const ReplaceCase& c = GetParam();
    TempDir dir;
    const Prepared p = Prepare(dir, c.setup, Pattern(c.oldSize, 1));
    if (c.setup.sharedByAcl && AclSize(p.file) == 0) GTEST_SKIP() << "the temporary folder's file system has no ACLs";
    const auto bytes = Pattern(40000, 2);

    ASSERT_EQ(WriteAs(c.asNobody, bytes, p.file), 0);

    EXPECT_EQ(test::ReadBytes(p.file), bytes);
    const struct stat after = StatOf(p.file);
    EXPECT_EQ(after.st_ino == p.before.st_ino, c.way == Way::InPlace) << "written the other way";
    EXPECT_EQ(after.st_uid, p.before.st_uid);
    EXPECT_EQ(after.st_gid, p.before.st_gid);
    EXPECT_EQ(after.st_mode, p.before.st_mode);
    EXPECT_EQ(after.st_nlink, p.before.st_nlink);
    EXPECT_EQ(AclSize(p.file), c.setup.sharedByAcl ? AclForOtherUser().size() : 0u);
    if (c.setup.hardLinked) {
        EXPECT_EQ(test::ReadBytes(p.folder / "alias.png"), bytes);
    }
    EXPECT_EQ(Names(p.folder).size(), c.setup.hardLinked ? 2u : 1u) << "a temporary was left";
}

INSTANTIATE_TEST_SUITE_P(
    Owners, Replacing,
    ::testing::Values(
        // The rename keeps everything: it stays the normal way.
        ReplaceCase{"own_file", {.fileMode = 0640}, true, Way::Renamed, 100},
        ReplaceCase{"setgid_folder_gives_the_files_group",
                    {.folderGid = OTHER_GROUP, .folderMode = 02775, .fileGid = OTHER_GROUP}, true, Way::Renamed, 100},
        // The rename would lose something: the file is rewritten through its own inode.
        ReplaceCase{"hard_linked_file_longer_than_the_new_bytes", {.hardLinked = true}, true, Way::InPlace, 300000},
        ReplaceCase{"another_users_file_shared_by_its_mode", {.fileUid = OTHER_USER, .fileGid = OTHER_GROUP, .fileMode = 0666},
                    true, Way::InPlace, 100},
        ReplaceCase{"a_group_the_process_does_not_give", {.fileGid = OTHER_GROUP}, true, Way::InPlace, 100},
        ReplaceCase{"setgid_folder_giving_another_group", {.folderGid = OTHER_GROUP, .folderMode = 02775}, true,
                    Way::InPlace, 100},
        ReplaceCase{"file_shared_by_an_acl", {.sharedByAcl = true}, true, Way::InPlace, 100},
        ReplaceCase{"root_saving_a_users_file", {.folderUid = 0, .folderGid = 0}, false, Way::InPlace, 100}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    Ownership setup;
    int error;
    bool asNobody = true;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class NotWritable : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(NotWritable, IsAnErrorAndTheFileStaysAsItWas)
{
    REQUIRE_ROOT();
    const RefusedCase& c = GetParam();
    TempDir dir;
    const auto old = Pattern(500, 3);
    const Prepared p = Prepare(dir, c.setup, old);

    EXPECT_EQ(WriteAs(c.asNobody, Pattern(40000, 4), p.file), c.error);

    EXPECT_EQ(test::ReadBytes(p.file), old);
    const struct stat after = StatOf(p.file);
    EXPECT_EQ(after.st_ino, p.before.st_ino);
    EXPECT_EQ(after.st_mtime, p.before.st_mtime);
    const std::vector<std::string> names =
        c.setup.hardLinked ? std::vector<std::string>{"alias.png", "pic.png"} : std::vector<std::string>{"pic.png"};
    EXPECT_EQ(Names(p.folder), names);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, NotWritable,
    ::testing::Values(
        // The folder would allow a rename over it; the file's own protection holds.
        RefusedCase{"read_only_file_in_a_writable_folder", {.folderMode = 0777, .fileMode = 0444}, EACCES},
        RefusedCase{"another_users_file_in_a_writable_folder", {.fileUid = OTHER_USER, .fileGid = OTHER_GROUP}, EACCES},
        RefusedCase{"read_only_file_in_a_read_only_folder", {.folderMode = 0555, .fileMode = 0444}, EACCES},
        // Root may write any file, but one without its owner's write bit is protected from
        // everyone, whichever way it would be written.
        RefusedCase{"root_and_a_read_only_file", {.fileMode = 0444}, EACCES, false},
        RefusedCase{"root_and_a_read_only_file_of_its_own", {.folderUid = 0, .folderGid = 0, .fileUid = 0, .fileGid = 0,
                    .fileMode = 0444}, EACCES, false},
        RefusedCase{"root_and_a_hard_linked_read_only_file", {.fileMode = 0464, .hardLinked = true}, EACCES, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Running out of space half way through rewriting a file in place would destroy it; the
// space is reserved first, so the failure comes while every old byte is still there.
TEST(InPlace, NoSpaceLeavesEveryOldByte)
{
    REQUIRE_ROOT();
    const struct {
        const char* name;
        Ownership setup;
    } cases[] = {
        {"hard link", {.hardLinked = true}},
        {"another user's file", {.fileUid = OTHER_USER, .fileGid = OTHER_GROUP, .fileMode = 0666}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto old = Pattern(5000, 5);
        const Prepared p = Prepare(dir, c.setup, old);
        EXPECT_EQ(WriteAs(true, Pattern(100000, 6), p.file, /*fileSizeLimit=*/20000), EFBIG);
        EXPECT_EQ(test::ReadBytes(p.file), old);
        EXPECT_EQ(StatOf(p.file).st_ino, p.before.st_ino);
        if (c.setup.hardLinked) {
        EXPECT_EQ(test::ReadBytes(p.folder / "alias.png"), old);
    }
        EXPECT_EQ(Names(p.folder).size(), c.setup.hardLinked ? 2u : 1u);
    }
}

// Rewriting in place needs a copy of the old bytes beside the file first; where that
// copy cannot be made the save fails, saying why, before the file is touched.
TEST(InPlace, NoBackupMeansNoChange)
{
    REQUIRE_ROOT();
    const struct {
        const char* name;
        Ownership setup;
        std::size_t oldSize;
        const char* reason;
    } cases[] = {
        {"writable file in a read-only folder", {.folderUid = 0, .folderGid = 0, .folderMode = 0555}, 100,
         "Permission denied"},
        // The old bytes alone pass the file size limit, as on a disk with less room than
        // the old file takes.
        {"hard link, no room for the old bytes", {.hardLinked = true}, 30000, "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto old = Pattern(c.oldSize, 9);
        const Prepared p = Prepare(dir, c.setup, old);
        const std::string expected =
            std::string("unable to write (cannot keep a copy of the old bytes beside it: ") + c.reason + ")";
        const int result = test::RunInChild(
            [&] {
                // A cache nobody may write: no backup there either.
                ::setenv("XDG_CACHE_HOME", "/proc", 1);
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{20000, 20000};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
                return FailureText(WriteFileContents(Pattern(1000, 10), p.file)) == expected ? 0 : 1;
            },
            /*asNobody=*/true);
        EXPECT_EQ(result, 0) << "not failed with: " << expected;
        EXPECT_EQ(test::ReadBytes(p.file), old);
        const struct stat after = StatOf(p.file);
        EXPECT_EQ(after.st_ino, p.before.st_ino);
        EXPECT_EQ(after.st_mtime, p.before.st_mtime);
        EXPECT_EQ(Names(p.folder).size(), c.setup.hardLinked ? 2u : 1u) << "a backup was left";
    }
}

// A file the user may write in a folder that takes no new file is rewritten in place
// with its backup in the user's cache folder: saved, its inode kept, no backup left.
TEST(InPlace, AFileInAReadOnlyFolderIsBackedUpInTheCache)
{
    REQUIRE_ROOT();
    TempDir dir;
    const auto old = Pattern(5000, 11);
    const Prepared p = Prepare(dir, {.folderUid = 0, .folderGid = 0, .folderMode = 0555}, old);
    const auto cache = dir / "cache";
    std::filesystem::create_directory(cache);
    Own(cache, NOBODY, NOGROUP, 0700);
    const auto fresh = Pattern(3000, 12);
    const int result = test::RunInChild(
        [&] {
            ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
            return WriteFileContents(fresh, p.file).Ok() ? 0 : 1;
        },
        /*asNobody=*/true);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(test::ReadBytes(p.file), fresh);
    EXPECT_EQ(StatOf(p.file).st_ino, p.before.st_ino);
    EXPECT_EQ(Names(p.folder), std::vector<std::string>{"pic.png"});
    EXPECT_EQ(Names(cache / "ss4view" / "backups"), std::vector<std::string>{}) << "the backup was left";
    EXPECT_EQ(StatOf(cache / "ss4view").st_mode & 0777, 0700u) << "the cache's folders are private";
}

// A link is written through, never replaced by a plain file: to the file at the end of
// its chain, created when the link dangles (as cp does); a link that cannot be followed
// is refused with the reason, and stays.
TEST(Links, AreWrittenThroughOrRefusedNeverReplaced)
{
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links;  // name, what it points to
        const char* written;  // the file that gets the bytes; nullptr: refused
        const char* failure;
    } cases[] = {
        {"dangling", {{"pic.png", "real.png"}}, "real.png", nullptr},
        {"dangling into a folder", {{"pic.png", "sub/real.png"}}, "sub/real.png", nullptr},
        {"a chain", {{"pic.png", "one.png"}, {"one.png", "sub/two.png"}, {"sub/two.png", "../real.png"}}, "real.png",
         nullptr},
        {"a loop", {{"pic.png", "one.png"}, {"one.png", "pic.png"}}, nullptr,
         "unable to write (cannot follow the link: Too many levels of symbolic links)"},
        {"into a missing folder", {{"pic.png", "none/real.png"}}, nullptr, "unable to write (No such file or directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directory(dir / "sub");
        for (const auto& [name, to] : c.links) std::filesystem::create_symlink(to, dir / name);
        const auto bytes = Pattern(300, 13);
        const Failure failure = WriteFileContents(bytes, dir / "pic.png");
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "pic.png")) << "the link was replaced";
        if (c.written != nullptr) {
            EXPECT_TRUE(failure.Ok()) << FailureText(failure);
            EXPECT_EQ(test::ReadBytes(dir / c.written), bytes);
        } else {
            EXPECT_EQ(FailureText(failure), c.failure);
        }
    }
}

// realpath needs the working folder's whole name, which the system gives no more when
// it is longer than PATH_MAX: the link is read where it is.
TEST(Links, AreFollowedFromAWorkingFolderDeeperThanAnyPath)
{
    TempDir dir;
    const auto bytes = Pattern(300, 14);
    const int result = test::RunInChild([&] {
        if (::chdir(dir.path().c_str()) != 0) return 2;
        const std::string part(200, 'd');
        for (int depth = 0; depth < 25; ++depth) {
            if (::mkdir(part.c_str(), 0755) != 0 || ::chdir(part.c_str()) != 0) return 2;
        }
        test::WriteBytes("real.png", {1, 2, 3});
        if (::symlink("real.png", "pic.png") != 0 || ::symlink("new.png", "dangling.png") != 0) return 2;
        if (!WriteFileContents(bytes, "pic.png").Ok() || !WriteFileContents(bytes, "dangling.png").Ok()) return 1;
        struct stat st {};
        if (::lstat("pic.png", &st) != 0 || !S_ISLNK(st.st_mode) || ::lstat("dangling.png", &st) != 0 ||
            !S_ISLNK(st.st_mode)) {
            return 1;
        }
        return test::ReadBytes("real.png") == bytes && test::ReadBytes("new.png") == bytes ? 0 : 1;
    });
    EXPECT_EQ(result, 0) << "a link replaced, or its file not written";
}

// A device node's mode protects nothing of ours: a copy of /dev/null without write bits
// still swallows what root writes into it.
TEST(Special, ADeviceWithoutWriteBitsIsWrittenInto)
{
    REQUIRE_ROOT();
    TempDir dir;
    const auto node = dir / "null";
    if (::mknod(node.c_str(), S_IFCHR | 0444, ::makedev(1, 3)) != 0) GTEST_SKIP() << "no device nodes here";
    EXPECT_EQ(WriteAs(false, Pattern(100, 8), node), 0);
    EXPECT_TRUE(std::filesystem::is_character_file(node));
}

TEST(InPlace, RefuseNeverRewritesALinkedFile)
{
    TempDir dir;
    const std::vector<std::uint8_t> old = {1, 2, 3};
    test::WriteBytes(dir / "a.png", old);
    std::filesystem::create_hard_link(dir / "a.png", dir / "b.png");
    const Failure refused = WriteFileContents(Pattern(10, 7), dir / "a.png", Overwrite::Refuse);
    EXPECT_EQ(refused.code, FailureCode::OutputExists);
    EXPECT_EQ(refused.systemError, EEXIST);
    EXPECT_EQ(test::ReadBytes(dir / "b.png"), old);
}

}  // namespace
}  // namespace ss4
