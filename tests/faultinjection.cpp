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
//               few bytes, the second fails (EIO);
//   appears   - another program's file appears just before the first
//               exclusive create of the file, which then fails (EEXIST);
//   replaced  - just before the first open of the file for reading, it is
//               renamed to <name>.replaced and another program's file put in
//               its place.
// Another program's file holds otherProgramsFile.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr char otherProgramsFile[] = "another program's file\r\n";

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

bool isTheFile(const char *path)
{
    const char *name = std::getenv("VORLANE_FAULT_FILE");
    const size_t pathLength = std::strlen(path);
    const size_t nameLength = name ? std::strlen(name) : 0;
    return name && pathLength > nameLength && path[pathLength - nameLength - 1] == '/'
            && std::strcmp(path + pathLength - nameLength, name) == 0;
}

bool isTheFile(int fd, bool openForWriting)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    const int flags = fcntl(fd, F_GETFL);
    return isTheFile(path) && flags >= 0 && ((flags & O_ACCMODE) != O_RDONLY) == openForWriting;
}

// True the first time only.
bool firstTime(bool *struck)
{
    return !std::exchange(*struck, true);
}

using OpenFunction = int(const char *, int, ...);

bool putOtherProgramsFile(OpenFunction *realOpen, const char *path)
{
    const int fd = realOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = write(fd, otherProgramsFile, sizeof otherProgramsFile - 1)
            == ssize_t(sizeof otherProgramsFile - 1);
    return nextDefinition<int(int)>("close")(fd) == 0 && written;
}

int openWithFaults(const char *path, int flags, mode_t mode)
{
    auto *realOpen = nextDefinition<OpenFunction>("open");
    static bool appeared = false;
    static bool replaced = false;
    if (wanted("appears") && (flags & O_CREAT) && (flags & O_EXCL) && isTheFile(path)
        && firstTime(&appeared) && putOtherProgramsFile(realOpen, path)) {
        errno = EEXIST;
        return -1;
    }
    if (wanted("replaced") && (flags & O_ACCMODE) == O_RDONLY && isTheFile(path)
        && firstTime(&replaced)) {
        const std::string aside = std::string(path) + ".replaced";
        if (rename(path, aside.c_str()) != 0 || !putOtherProgramsFile(realOpen, path))
            return -1;
    }
    return realOpen(path, flags, mode);
}

} // namespace

extern "C" int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & O_CREAT) ? mode_t(va_arg(arguments, unsigned)) : 0;
    va_end(arguments);
    return openWithFaults(path, flags, mode);
}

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
