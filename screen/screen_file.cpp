// POSIX file access for the loader. Opening never blocks: anything that is not a
// regular file is refused by the size query, and a file swapped for one in between
// is refused after the open.
#include "screen/screen_file.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "screen/format.h"

namespace ss4 {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { if (fd_ >= 0) ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads up to count bytes; returns how many arrived, or -1 with errno set.
std::int64_t ReadFully(int fd, std::uint8_t* out, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

bool ResizeBuffer(ScreenData& screenData, std::size_t size)
{
    try {
        if (!screenData) screenData.emplace();
        screenData->resize(size);
        // A small file after a huge one should not keep the huge allocation alive.
        if (screenData->capacity() / 2 > size) screenData->shrink_to_fit();
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    screenData.reset();
    return false;
}

}  // namespace

LoadMessage MessageFor(LoadError error)
{
    switch (error) {
    case LoadError::None: return {"", ""};
    case LoadError::WrongSize: return {"File error!", "wrong size"};
    case LoadError::MemoryError: return {"Memory error", "It happens"};
    case LoadError::UnableToRead: return {"File error!", "unable to read"};
    }
    return {"File error!", "unable to read"};
}

std::int64_t QueryFileSize(const std::filesystem::path& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return -2;
    return static_cast<std::int64_t>(st.st_size);
}

LoadResult ReadScreenFile(const std::filesystem::path& path, ScreenData& screenData,
                          std::int64_t& screenSize, ReadExtent extent)
{
    const auto fail = [&screenSize](LoadError error, int systemError = 0) {
        screenSize = -1;
        return LoadResult{error, systemError};
    };

    screenSize = QueryFileSize(path);
    if (screenSize < MIN_SCREEN_FILE_SIZE) return fail(LoadError::WrongSize);

    std::size_t wanted = RENDER_INPUT_SIZE;
    if (extent == ReadExtent::WholeFile) {
        if (screenSize > MAX_WHOLE_FILE_SIZE) {
            screenData.reset();
            return fail(LoadError::MemoryError);
        }
        wanted = static_cast<std::size_t>(screenSize);
    }
    if (!ResizeBuffer(screenData, wanted)) return fail(LoadError::MemoryError, ENOMEM);

    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return fail(LoadError::UnableToRead, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(LoadError::UnableToRead, errno);
    if (!S_ISREG(st.st_mode)) return fail(LoadError::UnableToRead);

    const std::int64_t got = ReadFully(fd.get(), screenData->data(), wanted);
    if (got < 0) return fail(LoadError::UnableToRead, errno);
    // The file shrank after the size query: what is missing would be garbage.
    if (static_cast<std::size_t>(got) < wanted) return fail(LoadError::UnableToRead);
    return {};
}

}  // namespace ss4
