// Preloaded (LD_PRELOAD) into a save to play a file system without unnamed files or
// RENAME_NOREPLACE, as some FUSE mounts are: O_TMPFILE fails with EOPNOTSUPP and
// RENAME_NOREPLACE with EINVAL, before the system is asked, so that strace still sees
// every call the save makes.
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

namespace {

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

#define REFUSING_TMPFILE(NAME, ...)                                                  \
    va_list arguments;                                                               \
    va_start(arguments, flags);                                                      \
    const mode_t mode = ModeOf(flags, arguments);                                    \
    va_end(arguments);                                                               \
    if ((flags & O_TMPFILE) == O_TMPFILE) {                                          \
        errno = EOPNOTSUPP;                                                          \
        return -1;                                                                   \
    }                                                                                \
    return Next<decltype(&NAME)>(#NAME)(__VA_ARGS__, flags, mode);

int open(const char* path, int flags, ...) { REFUSING_TMPFILE(open, path) }
int open64(const char* path, int flags, ...) { REFUSING_TMPFILE(open64, path) }
int openat(int folder, const char* path, int flags, ...) { REFUSING_TMPFILE(openat, folder, path) }
int openat64(int folder, const char* path, int flags, ...) { REFUSING_TMPFILE(openat64, folder, path) }

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    if ((flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return Next<decltype(&renameat2)>("renameat2")(fromFolder, from, toFolder, to, flags);
}
}
