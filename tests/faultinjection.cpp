// Loaded with LD_PRELOAD into a child process, makes chosen system calls fail
// on one file: failures that real file systems give (a network file system's
// close, a refused truncation, a disk read error) but no test can bring about
// on demand. Linux only: the file is told by /proc/self/fd.
//
// VORLANE_FAULT_FILE: the file's name (the last part of its path).
// VORLANE_FAULTS: any of
//   close     - the first close of the file opened for writing fails (EIO),
//               after it has closed it;
//   ftruncate - the first truncation of the file fails (EIO);
//   read      - the first read of the file opened for reading gets only a
//               few bytes, the second fails (EIO).

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

template<typename Function>
Function *nextDefinition(const char *name)
{
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

bool wanted(const char *fault)
{
    const char *faults = std::getenv("VORLANE_FAULTS");
    return faults && std::strstr(faults, fault);
}

bool isTheFile(int fd, bool openForWriting)
{
    const char *name = std::getenv("VORLANE_FAULT_FILE");
    if (!name)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = readlink(link, path, sizeof path - 1);
    const size_t nameLength = std::strlen(name);
    if (length <= 0 || size_t(length) <= nameLength)
        return false;
    path[length] = '\0';
    const char *last = path + length - nameLength;
    const int flags = fcntl(fd, F_GETFL);
    return last[-1] == '/' && std::strcmp(last, name) == 0 && flags >= 0
            && ((flags & O_ACCMODE) != O_RDONLY) == openForWriting;
}

// True the first time only.
bool firstTime(bool *struck)
{
    return !std::exchange(*struck, true);
}

} // namespace

extern "C" int close(int fd)
{
    static bool struck = false;
    const bool fail = wanted("close") && isTheFile(fd, true) && firstTime(&struck);
    const int result = nextDefinition<int(int)>("close")(fd);
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

extern "C" int ftruncate(int fd, off_t length)
{
    static bool struck = false;
    if (wanted("ftruncate") && isTheFile(fd, true) && firstTime(&struck)) {
        errno = EIO;
        return -1;
    }
    return nextDefinition<int(int, off_t)>("ftruncate")(fd, length);
}

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    static int reads = 0;
    if (wanted("read") && isTheFile(fd, false)) {
        if (++reads == 2) {
            errno = EIO;
            return -1;
        }
        if (reads == 1)
            count = std::min<size_t>(count, 16);
    }
    return nextDefinition<ssize_t(int, void *, size_t)>("read")(fd, buffer, count);
}
