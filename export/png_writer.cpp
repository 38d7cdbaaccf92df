// libpng reports errors by longjmp, so EncodeRows keeps no object with a destructor
// between its setjmp and its return; everything that owns resources lives outside it.
#include "export/png_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <fcntl.h>
#include <climits>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>
#include <zlib.h>

namespace ss4 {
namespace {

void OnPngError(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }
void OnPngWarning(png_structp /*png*/, png_const_charp /*message*/) {}

bool EncodeRows(const Picture& picture, void* io, png_rw_ptr write, png_flush_ptr flush)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, io, write, flush);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 9);
    png_set_compression_window_bits(png, 15);
    png_set_compression_mem_level(png, 8);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) png_write_row(png, picture.Row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct FileSink {
    std::FILE* file;
    int error;
};

void WriteToFile(png_structp png, png_bytep data, png_size_t length)
{
    auto* sink = static_cast<FileSink*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, sink->file) != length) {
        sink->error = errno != 0 ? errno : EIO;
        png_error(png, "write failed");
    }
}

void FlushNothing(png_structp /*png*/) {}

void WriteToVector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        grown = false;  // no exception may cross libpng's C frames
    }
    if (!grown) png_error(png, "out of memory");
}

// A new file beside the target, created exclusively with the usual permissions.
int CreateTemporary(const std::string& target, std::string& tempPath)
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
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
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
bool WriteInPlace(const Picture& picture, const std::string& target, int& error)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        error = errno;
        ::close(fd);
        return false;
    }
    FileSink sink{file, 0};
    bool ok = EncodeRows(picture, &sink, WriteToFile, FlushNothing);
    if (!ok && sink.error == 0) sink.error = ENOMEM;
    if (std::fclose(file) != 0 && ok) ok = false, sink.error = errno;
    if (!ok) error = sink.error;
    return ok;
}

bool WriteFile(const Picture& picture, const std::string& target, Overwrite overwrite, int& error)
{
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    if (replacing && overwrite == Overwrite::Refuse) {
        error = EEXIST;
        return false;
    }
    if (replacing && S_ISDIR(existing.st_mode)) {
        error = EISDIR;
        return false;
    }
    if (replacing && !S_ISREG(existing.st_mode)) return WriteInPlace(picture, target, error);

    std::string tempPath;
    const int fd = CreateTemporary(target, tempPath);
    if (fd < 0) {
        error = errno;
        return false;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        error = errno;
        ::close(fd);
        ::unlink(tempPath.c_str());
        return false;
    }

    FileSink sink{file, 0};
    bool ok = EncodeRows(picture, &sink, WriteToFile, FlushNothing);
    if (!ok && sink.error == 0) sink.error = ENOMEM;
    if (ok && std::fflush(file) != 0) ok = false, sink.error = errno;
    if (ok && replacing) {
        // Keep the replaced file's permissions, and make sure the new bytes are on disk
        // before the old ones go: a crash must not leave an empty file.
        ::fchmod(fd, existing.st_mode & 07777);
        if (::fsync(fd) != 0) ok = false, sink.error = errno;
    }
    if (std::fclose(file) != 0 && ok) ok = false, sink.error = errno;
    if (ok) {
        sink.error = Publish(tempPath, target, overwrite);
        ok = sink.error == 0;
    }
    if (!ok) {
        ::unlink(tempPath.c_str());
        error = sink.error;
    }
    return ok;
}

}  // namespace

bool WritePicturePng(const Picture& picture, const std::filesystem::path& path, Overwrite overwrite, int* systemError)
{
    int error = 0;
    bool ok = false;
    if (path.empty() || picture.Empty()) {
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
        ok = WriteFile(picture, target, overwrite, error);
    }
    if (systemError != nullptr) *systemError = ok ? 0 : error;
    return ok;
}

bool EncodePicturePng(const Picture& picture, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (picture.Empty()) return false;
    return EncodeRows(picture, &out, WriteToVector, FlushNothing);
}

}  // namespace ss4
