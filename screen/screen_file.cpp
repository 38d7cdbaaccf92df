// POSIX file access for the loader. Opening never blocks: anything that is not a
// regular file is refused by the size query, and a file swapped for one in between
// is refused after the open. The tools read pipes too, as they come.
#include "screen/screen_file.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "screen/file_descriptor.h"
#include "screen/format.h"

namespace ss4 {
namespace {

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

FileSize QueryFileSize(const std::filesystem::path& path)
{
    struct stat st {};
    if (path.empty()) return {FileKind::Missing, 0, ENOENT};
    if (::stat(path.c_str(), &st) != 0) return {FileKind::Missing, 0, errno};
    if (!S_ISREG(st.st_mode)) return {FileKind::NotRegular, 0, S_ISDIR(st.st_mode) ? EISDIR : 0};
    return {FileKind::Regular, static_cast<std::int64_t>(st.st_size), 0};
}

Failure ReadScreenFile(const std::filesystem::path& path, ScreenData& screenData,
                       std::int64_t& screenSize, ReadExtent extent)
{
    const auto fail = [&screenSize](FailureCode code, int systemError = 0) {
        screenSize = -1;
        return FailedWith(code, systemError);
    };

    const FileSize size = QueryFileSize(path);
    screenSize = size.kind == FileKind::Regular ? size.bytes : -1;
    if (screenSize < MIN_SCREEN_FILE_SIZE) return fail(FailureCode::WrongSize, size.systemError);

    std::size_t wanted = RENDER_INPUT_SIZE;
    if (extent == ReadExtent::WholeFile) {
        if (screenSize > MAX_WHOLE_FILE_SIZE) {
            screenData.reset();
            return fail(FailureCode::MemoryError);
        }
        wanted = static_cast<std::size_t>(screenSize);
    }
    if (!ResizeBuffer(screenData, wanted)) return fail(FailureCode::MemoryError, ENOMEM);

    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return fail(FailureCode::UnableToRead, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(FailureCode::UnableToRead, errno);
    if (!S_ISREG(st.st_mode)) return fail(FailureCode::UnableToRead);

    const std::int64_t got = ReadFully(fd.get(), screenData->data(), wanted);
    if (got < 0) return fail(FailureCode::UnableToRead, errno);
    // The file shrank after the size query: what is missing would be garbage.
    if (static_cast<std::size_t>(got) < wanted) return fail(FailureCode::UnableToRead);
    return {};
}

Failure ReadScreenInput(const std::filesystem::path& path, ScreenData& screenData, std::int64_t& screenSize)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        return ReadScreenFile(path, screenData, screenSize, ReadExtent::PictureOnly);
    }
    screenSize = -1;
    // With no writer the first read ends the stream.
    const FileDescriptor fd = OpenWithoutWaiting(path.c_str(), O_RDONLY);
    if (!fd.valid()) return FailedWith(FailureCode::UnableToRead, errno);
    if (::fstat(fd.get(), &st) != 0) return FailedWith(FailureCode::UnableToRead, errno);
    if (!S_ISFIFO(st.st_mode)) return FailedWith(FailureCode::UnableToRead);
    // Read aside, so that a stream too short for a screen leaves screenData untouched.
    ScreenData stream;
    if (!ResizeBuffer(stream, static_cast<std::size_t>(MIN_SCREEN_FILE_SIZE))) {
        return FailedWith(FailureCode::MemoryError, ENOMEM);
    }
    const std::int64_t got = ReadFully(fd.get(), stream->data(), stream->size());
    if (got < 0) return FailedWith(FailureCode::UnableToRead, errno);
    if (got < MIN_SCREEN_FILE_SIZE) return FailedWith(FailureCode::WrongSize);
    stream->resize(RENDER_INPUT_SIZE);
    screenData = std::move(stream);
    screenSize = got;
    return {};
}

}  // namespace ss4
