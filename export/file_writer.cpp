#include "export/file_writer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "screen/file_descriptor.h"

namespace ss4 {
namespace {

// Writes all of bytes, going on after short writes and signals.
int WriteAll(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// A new file beside the target, created exclusively with the usual permissions.
FileDescriptor CreateTemporary(const std::string& target, std::string& tempPath)
{
    const auto slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // Only a prefix of the name: a target whose name is near the system's limit must
    // not fail because its temporary's name would be longer.
    const std::string name = (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(random() & 0xffffffffffffULL));
        tempPath = dir + "." + name + suffix + ".tmp";
        FileDescriptor fd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        if (fd.valid() || errno != EEXIST) return fd;
    }
    return FileDescriptor();
}

// Moves the finished file into place; with Refuse, only if nothing is there.
int Publish(const std::string& tempPath, const std::string& target, Overwrite overwrite)
{
    if (overwrite == Overwrite::Replace) {
        return ::rename(tempPath.c_str(), target.c_str()) == 0 ? 0 : errno;
    }
    if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: a hard link fails just as atomically.
    if (::link(tempPath.c_str(), target.c_str()) != 0) return errno;
    ::unlink(tempPath.c_str());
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

// Rewrites an existing file through its own inode, for when a new file renamed over it
// would lose what the user has: its other hard links, its owner or group, its ACL, or
// the file itself when the folder cannot take a new name. The space is reserved before
// the first byte changes, so a full disk (or a file size limit) fails while every old
// byte is still there; only a crash or a failing device during the write can leave the
// file half written.
int WriteInPlace(std::span<const std::uint8_t> bytes, const std::string& target, const struct stat& existing)
{
    // Read access lets the C library emulate the reservation on file systems that cannot
    // reserve; a file that may only be written is opened for writing alone.
    FileDescriptor fd(::open(target.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid() && errno == EACCES) fd = FileDescriptor(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return errno;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != existing.st_dev || opened.st_ino != existing.st_ino) {
        return EAGAIN;  // swapped for another file since it was examined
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
        return error;
    }
    error = WriteAll(fd.get(), bytes);
    if (error == 0 && ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) error = errno;
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (fd.Close() != 0 && error == 0) error = errno;
    return error;
}

// Access granted to other users by an ACL lives in the file's inode; a new file would
// get only the folder's default.
bool HasAccessAcl(const std::string& target)
{
    return ::getxattr(target.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

int WriteTarget(std::span<const std::uint8_t> bytes, const std::string& target, Overwrite overwrite)
{
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    if (replacing && overwrite == Overwrite::Refuse) return EEXIST;
    if (replacing && S_ISDIR(existing.st_mode)) return EISDIR;
    if (replacing && !S_ISREG(existing.st_mode)) return WriteIntoSpecial(bytes, target);
    // A file the user may not write stays as it is, whatever the folder would allow. One
    // without its owner's write bit is protected from everyone: root's access check
    // passes it, so the bit is read here too.
    if (replacing && (existing.st_mode & S_IWUSR) == 0) return EACCES;
    if (replacing && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    if (replacing && (existing.st_nlink > 1 || HasAccessAcl(target))) return WriteInPlace(bytes, target, existing);

    std::string tempPath;
    FileDescriptor fd = CreateTemporary(target, tempPath);
    if (!fd.valid()) {
        const int error = errno;
        if (replacing && (error == EACCES || error == EPERM)) return WriteInPlace(bytes, target, existing);
        return error;
    }
    if (replacing) {
        // What the folder gives a new file (the process's user, its group or a setgid
        // folder's) must be what the old one had, or the rename would change it.
        struct stat created {};
        if (::fstat(fd.get(), &created) == 0 &&
            (created.st_uid != existing.st_uid || created.st_gid != existing.st_gid)) {
            fd.Reset();
            ::unlink(tempPath.c_str());
            return WriteInPlace(bytes, target, existing);
        }
    }
    int error = WriteAll(fd.get(), bytes);
    if (error == 0 && replacing) {
        // Keep the replaced file's permissions, and make sure the new bytes are on disk
        // before the old ones go: a crash must not leave an empty file.
        ::fchmod(fd.get(), existing.st_mode & 07777);
        if (::fsync(fd.get()) != 0) error = errno;
    }
    if (fd.Close() != 0 && error == 0) error = errno;
    if (error == 0) error = Publish(tempPath, target, overwrite);
    if (error != 0) ::unlink(tempPath.c_str());
    return error;
}

}  // namespace

Failure WriteFileContents(std::span<const std::uint8_t> bytes, const std::filesystem::path& path, Overwrite overwrite)
{
    int error = 0;
    if (path.empty()) {
        error = EINVAL;
    } else {
        std::string target = path.native();
        // Replacing a link must replace the file it points to, not the link.
        char resolved[PATH_MAX];
        struct stat link {};
        if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
            ::realpath(target.c_str(), resolved) != nullptr) {
            target = resolved;
        }
        error = WriteTarget(bytes, target, overwrite);
    }
    if (error == 0) return Succeeded();
    if (error == EEXIST && overwrite == Overwrite::Refuse) return FailedWith(FailureCode::OutputExists, error);
    return FailedWith(FailureCode::UnableToWrite, error);
}

}  // namespace ss4
