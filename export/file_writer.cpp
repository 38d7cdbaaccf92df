#include "export/file_writer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "screen/file_descriptor.h"

namespace ss4 {
namespace {

constexpr off_t WHERE_IT_STANDS = -1;

// Writes all of bytes from offset on, or where the descriptor stands (a FIFO, a device
// cannot seek), going on after short writes and signals.
int WriteAll(int fd, std::span<const std::uint8_t> bytes, off_t offset = WHERE_IT_STANDS)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::uint8_t* from = bytes.data() + done;
        const std::size_t size = bytes.size() - done;
        const ssize_t n = offset == WHERE_IT_STANDS ? ::write(fd, from, size)
                                                    : ::pwrite(fd, from, size, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Copies every byte of from into to, both from their start; to's length is not cut.
int CopyContents(int from, int to)
{
    std::uint8_t buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (const int error = WriteAll(to, {buffer, static_cast<std::size_t>(n)}, at); error != 0) return error;
        at += n;
    }
}

std::string FolderOf(const std::string& target)
{
    const auto slash = target.find_last_of('/');
    return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

// A hidden name beside the target that no file has yet: ".NAME.<12 hex digits>ENDING".
// Only a prefix of the name is used: a target whose name is near the system's limit
// must not fail because the one beside it would be longer.
class NamesBeside {
public:
    NamesBeside(const std::string& target, const char* ending) : ending_(ending), random_(std::random_device()())
    {
        const auto slash = target.find_last_of('/');
        prefix_ = FolderOf(target) + "." + (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);
    }
    std::string Next()
    {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(random_() & 0xffffffffffffULL));
        return prefix_ + suffix + ending_;
    }

private:
    std::string prefix_;
    const char* ending_;
    std::mt19937_64 random_;
};

constexpr int NAME_ATTEMPTS = 100;

// A new file beside the target that gets a name only when it is complete: unnamed
// (O_TMPFILE) where the file system allows it, so that a kill before then leaves
// nothing; elsewhere under a hidden name from the start.
struct NewFile {
    FileDescriptor fd;
    std::string path;  // the name it was created under; empty while unnamed
    // Removes it, when it has a name.
    void Discard()
    {
        fd.Reset();
        if (!path.empty()) ::unlink(path.c_str());
        path.clear();
    }
};

// An unnamed file is named through /proc/self/fd, or by root through its descriptor;
// a process with neither (a sandbox without /proc) names its files from the start.
bool CanNameUnnamedFiles()
{
    static const bool can = ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

// Not valid, with errno set, when it cannot be created.
NewFile CreateNewFile(const std::string& target, const char* ending, mode_t mode)
{
    NewFile file;
    if (CanNameUnnamedFiles()) {
        const std::string folder = FolderOf(target);
        file.fd = FileDescriptor(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        // These mean the file system (or the kernel) has no unnamed files.
        if (file.fd.valid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return file;
    }
    NamesBeside names(target, ending);
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        file.path = names.Next();
        file.fd = FileDescriptor(::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
        if (file.fd.valid()) return file;
        if (errno != EEXIST) break;
    }
    const int error = errno;
    file.path.clear();
    errno = error;
    return file;
}

// Gives an unnamed file a name; EEXIST when the name is taken. Root may link the
// descriptor itself; anyone may link it through /proc.
int LinkUnnamed(int fd, const std::string& name)
{
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return errno;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Gives an unnamed file a fresh hidden name beside the target, kept in file.path.
int NameBeside(NewFile& file, const std::string& target, const char* ending)
{
    NamesBeside names(target, ending);
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        const std::string name = names.Next();
        const int error = LinkUnnamed(file.fd.get(), name);
        if (error == 0) file.path = name;
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

// Makes a folder's new names last through a crash.
void SyncFolder(const std::string& target)
{
    const std::string folder = FolderOf(target);
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

enum class Taken { Refused, Checked };

// Renames from to to unless to exists (EEXIST then). File systems without
// RENAME_NOREPLACE get a hard link, which fails just as atomically, but leaves both
// names for an instant; a name of our own that nobody else makes (Checked) is instead
// renamed to once it is seen to be free, so that a kill never leaves two.
int RenameWithoutReplacing(const std::string& from, const std::string& to, Taken taken = Taken::Refused)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (taken == Taken::Checked) {
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) return EEXIST;
        if (errno != ENOENT) return errno;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// Puts the finished file in place. A new target is linked to its name at once, which
// fails, as Refuse wants, if something took the name meanwhile; an existing one is
// replaced by a rename, from a temporary name when the file had none.
int Publish(NewFile& file, const std::string& target, Overwrite overwrite, bool replacing)
{
    if (file.path.empty() && !replacing) {
        const int error = LinkUnnamed(file.fd.get(), target);
        if (error != EEXIST || overwrite == Overwrite::Refuse) return error;
    }
    if (overwrite == Overwrite::Refuse) {
        if (const int error = RenameWithoutReplacing(file.path, target); error != 0) return error;
        file.path.clear();
        return 0;
    }
    if (file.path.empty()) {
        if (const int error = NameBeside(file, target, ".tmp"); error != 0) return error;
    }
    if (::rename(file.path.c_str(), target.c_str()) != 0) return errno;
    file.path.clear();
    return 0;
}

// A device, FIFO or socket is written into, never renamed over: replacing /dev/null or
// a pipe behind /dev/stdout with a file would break it for everyone. A FIFO nobody
// reads fails at once instead of blocking.
int WriteIntoSpecial(std::span<const std::uint8_t> bytes, const std::string& target)
{
    FileDescriptor fd = OpenWithoutWaiting(target.c_str(), O_WRONLY);
    if (!fd.valid()) return errno;
    int error = WriteAll(fd.get(), bytes);
    if (fd.Close() != 0 && error == 0) error = errno;
    return error;
}

// Gives a named temporary beside where (made by CreateNewFile) a fresh hidden name of
// its own ending.
int RenameBeside(NewFile& file, const std::string& where, const char* ending)
{
    NamesBeside names(where, ending);
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        const std::string name = names.Next();
        const int error = RenameWithoutReplacing(file.path, name, Taken::Checked);
        if (error == 0) file.path = name;
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

// A synced copy of the file's old bytes, with its owner and mode, in a new file made
// as if beside where, named ".NAME.<hex>.bak" only once it is whole (where there are no
// unnamed files it is written under a temporary name first). A mode that would let
// others read what they could not read before (an owner or group that could not be
// given) shrinks to the owner's bits.
int BackUp(int source, const std::string& where, const struct stat& existing, NewFile& backup)
{
    backup = CreateNewFile(where, ".tmp", 0600);
    if (!backup.fd.valid()) return errno;
    mode_t mode = existing.st_mode & 0777;
    struct stat created {};
    if (::fchown(backup.fd.get(), existing.st_uid, existing.st_gid) != 0 &&
        (::fstat(backup.fd.get(), &created) != 0 || created.st_uid != existing.st_uid ||
         created.st_gid != existing.st_gid)) {
        mode &= 0600;
    }
    int error = ::fchmod(backup.fd.get(), mode) == 0 ? 0 : errno;
    if (error == 0) error = CopyContents(source, backup.fd.get());
    if (error == 0 && ::fsync(backup.fd.get()) != 0) error = errno;
    if (error == 0) error = backup.path.empty() ? NameBeside(backup, where, ".bak") : RenameBeside(backup, where, ".bak");
    if (error != 0) {
        backup.Discard();
        return error;
    }
    SyncFolder(where);
    return 0;
}

// Where a backup goes when none can be made beside the file: the user's cache folder,
// $XDG_CACHE_HOME/ss4view/backups (~/.cache by default), made private when missing.
// The name stands for a file in it named as the target is. Empty when there is no home.
std::string CacheBackupPlace(const std::string& target)
{
    std::string cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        cache = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        cache = std::string(home) + "/.cache";
    } else {
        return {};
    }
    std::string folder = cache;
    for (const char* part : {"/ss4view", "/backups"}) {
        folder += part;
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    }
    const auto slash = target.find_last_of('/');
    return folder + "/" + (slash == std::string::npos ? target : target.substr(slash + 1));
}

// Rewrites an existing file through its own inode, for when a new file renamed over it
// would lose what the user has: its other hard links, its owner or group, its ACL. The
// old bytes are copied to a backup beside it first (a folder that takes no new file
// therefore fails here, untouched), and the space is reserved before the first byte
// changes, so a full disk fails while every old byte is still there, and a kill or a
// failing device during the write leaves the old bytes whole in the backup.
int WriteInPlace(std::span<const std::uint8_t> bytes, const std::string& target, const struct stat& existing,
                 std::string& detail)
{
    // Reading is needed for the backup (and lets the C library emulate the reservation
    // on file systems that cannot reserve).
    FileDescriptor fd(::open(target.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return errno;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != existing.st_dev || opened.st_ino != existing.st_ino) {
        return EAGAIN;  // swapped for another file since it was examined
    }
    NewFile backup;
    if (int error = BackUp(fd.get(), target, opened, backup); error != 0) {
        // A folder that takes no new file (a writable file in a read-only folder) still
        // lets the file be saved, with the backup in the user's cache.
        const std::string cache = error == EACCES || error == EPERM || error == EROFS ? CacheBackupPlace(target) : "";
        if (cache.empty() || BackUp(fd.get(), cache, opened, backup) != 0) {
            detail = std::string("cannot keep a copy of the old bytes beside it") +
                     (cache.empty() ? "" : " or in " + FolderOf(cache)) + ": " + std::strerror(error);
            return error;
        }
    }
    int error = 0;
    if (!bytes.empty()) {
        do {
            error = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(bytes.size()));
        } while (error == EINTR);
    }
    if (error != 0) {
        // A reservation that failed part way may have lengthened the file with zeros.
        struct stat now {};
        if (::fstat(fd.get(), &now) == 0 && now.st_size != opened.st_size) {
            [[maybe_unused]] const int restored = ::ftruncate(fd.get(), opened.st_size);
        }
        backup.Discard();
        return error;
    }
    error = WriteAll(fd.get(), bytes, 0);
    if (error == 0 && ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) error = errno;
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (error != 0) {
        // Put the old bytes back; if even that fails, the backup keeps them.
        FileDescriptor copy(::open(backup.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (copy.valid() && CopyContents(copy.get(), fd.get()) == 0 && ::ftruncate(fd.get(), opened.st_size) == 0 &&
            ::fsync(fd.get()) == 0) {
            backup.Discard();
        } else {
            detail = std::string(std::strerror(error)) + "; the old bytes are in " + backup.path;
            backup.fd.Reset();
        }
        return error;
    }
    // The new bytes are on disk: what closing says adds nothing.
    fd.Reset();
    backup.Discard();
    return 0;
}

// Access granted to other users by an ACL lives in the file's inode; a new file would
// get only the folder's default. A file whose ACL cannot be asked for may have one.
bool HasAccessAcl(const std::string& target)
{
    return ::getxattr(target.c_str(), "system.posix_acl_access", nullptr, 0) >= 0 ||
           (errno != ENODATA && errno != ENOTSUP);
}

constexpr int MAX_LINK_HOPS = 40;

// Replacing a link must replace the file it points to, not the link: target becomes
// the name at the end of its chain of links, which need not exist (a dangling link is
// written through, its file created, as cp does). Each link is read relative to its
// own folder, with no absolute path made (a deep working folder has none that the
// system takes). A link that cannot be followed is an error, never replaced.
int FollowLinks(std::string& target, std::string& detail)
{
    for (int hops = 0;; ++hops) {
        struct stat st {};
        int error = 0;
        if (::lstat(target.c_str(), &st) != 0) {
            error = errno == ENOENT ? 0 : errno;
        } else if (struct stat end {};
                   !S_ISLNK(st.st_mode) || (::stat(target.c_str(), &end) == 0 && !S_ISREG(end.st_mode))) {
            // Not a link, or a link to a pipe, device or folder: that is written into,
            // never replaced, through its own name (/proc's links to pipes name no file).
            return 0;
        } else if (hops == MAX_LINK_HOPS) {
            error = ELOOP;
        } else {
            std::string next(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
            const ssize_t n = ::readlink(target.c_str(), next.data(), next.size());
            if (n < 0) {
                error = errno;
            } else if (n == 0 || static_cast<std::size_t>(n) == next.size()) {
                error = n == 0 ? ENOENT : EAGAIN;  // empty, or changed since lstat
            } else {
                next.resize(static_cast<std::size_t>(n));
                target = next.front() == '/' ? next : FolderOf(target) + next;
                continue;
            }
        }
        if (error == 0 || hops == 0) return error;
        detail = std::string("cannot follow the link: ") + std::strerror(error);
        return error;
    }
}

int WriteTarget(std::span<const std::uint8_t> bytes, const std::string& target, Overwrite overwrite,
                std::string& detail)
{
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    // Only a name that is not there is new: one that could not be examined may be a file
    // whose links a rename would part.
    if (!replacing && errno != ENOENT) return errno;
    if (replacing && overwrite == Overwrite::Refuse) return EEXIST;
    if (replacing && S_ISDIR(existing.st_mode)) return EISDIR;
    if (replacing && !S_ISREG(existing.st_mode)) return WriteIntoSpecial(bytes, target);
    // A file the user may not write stays as it is, whatever the folder would allow. One
    // without its owner's write bit is protected from everyone: root's access check
    // passes it, so the bit is read here too.
    if (replacing && (existing.st_mode & S_IWUSR) == 0) return EACCES;
    if (replacing && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    if (replacing && (existing.st_nlink > 1 || HasAccessAcl(target))) {
        return WriteInPlace(bytes, target, existing, detail);
    }

    NewFile file = CreateNewFile(target, ".tmp", 0666);
    if (!file.fd.valid()) {
        const int error = errno;
        if (replacing && (error == EACCES || error == EPERM)) return WriteInPlace(bytes, target, existing, detail);
        return error;
    }
    if (replacing) {
        // What the folder gives a new file (the process's user, its group or a setgid
        // folder's) must be what the old one had, or the rename would change it.
        struct stat created {};
        if (::fstat(file.fd.get(), &created) != 0) {
            const int error = errno;
            file.Discard();
            return error;
        }
        if (created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) {
            file.Discard();
            return WriteInPlace(bytes, target, existing, detail);
        }
    }
    int error = WriteAll(file.fd.get(), bytes, 0);
    if (error == 0 && replacing) {
        // Keep the replaced file's permissions, and make sure the new bytes are on disk
        // before the old ones go: a crash must not leave an empty file.
        if (::fchmod(file.fd.get(), existing.st_mode & 07777) != 0) {
            error = errno;
            detail = std::string("cannot give the new file the old one's permissions: ") + std::strerror(error);
        }
        if (error == 0 && ::fsync(file.fd.get()) != 0) error = errno;
    }
    // A named temporary is closed first: a network file system may report a failed
    // write only there. An unnamed one needs its descriptor to be linked.
    if (error == 0 && !file.path.empty() && file.fd.Close() != 0) error = errno;
    if (error == 0) error = Publish(file, target, overwrite, replacing);
    if (error != 0) {
        file.Discard();
        return error;
    }
    struct stat written {};
    const bool known = file.fd.valid() && ::fstat(file.fd.get(), &written) == 0;
    if (file.fd.Close() != 0 && !replacing) {
        // A new file linked before it was closed: a failure said now must not leave its
        // name behind. A replaced file was synced before the rename; closing it adds
        // nothing.
        error = errno;
        struct stat named {};
        if (known && ::lstat(target.c_str(), &named) == 0 && named.st_dev == written.st_dev &&
            named.st_ino == written.st_ino) {
            ::unlink(target.c_str());
        }
    }
    return error;
}

}  // namespace

Failure WriteFileContents(std::span<const std::uint8_t> bytes, const std::filesystem::path& path, Overwrite overwrite)
{
    int error = 0;
    std::string detail;
    if (path.empty()) {
        error = EINVAL;
    } else {
        std::string target = path.native();
        error = FollowLinks(target, detail);
        if (error == 0) error = WriteTarget(bytes, target, overwrite, detail);
    }
    if (error == 0) return Succeeded();
    if (error == EEXIST && overwrite == Overwrite::Refuse) return FailedWith(FailureCode::OutputExists, error);
    // Words of our own say more than the system's reason, which they include.
    if (!detail.empty()) return FailedWith(FailureCode::UnableToWrite, 0, detail);
    return FailedWith(FailureCode::UnableToWrite, error);
}

}  // namespace ss4
