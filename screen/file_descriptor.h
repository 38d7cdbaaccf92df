// An owning POSIX file descriptor: closed once, by whoever holds it last.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace ss4 {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    void Reset()
    {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    // Closes now and reports what close said: a write's last error can arrive here.
    // Returns 0, or -1 with errno set.
    int Close()
    {
        if (fd_ < 0) return 0;
        return ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

// Opens path (flags: the access mode and any more) without waiting, so that a FIFO
// nobody writes to, or reads from, fails or ends at once instead of hanging; then its
// reads and writes wait again. Not valid, with errno set, when either step fails.
inline FileDescriptor OpenWithoutWaiting(const char* path, int flags)
{
    FileDescriptor fd(::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return fd;
    const int now = ::fcntl(fd.get(), F_GETFL);
    if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) {
        const int error = errno;
        fd.Reset();
        errno = error;
    }
    return fd;
}

}  // namespace ss4
