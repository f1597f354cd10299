#include "nativefile.h"

#include <QFile>

#include <algorithm>
#include <utility>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <QDir>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Files are read, and on Windows written, in pieces of this size; a script
// fits in one.
constexpr qint64 chunkSize = 64 * 1024;

} // namespace

NativeFile::NativeFile(NativeFile &&other) noexcept
    : handle(std::exchange(other.handle, closedHandle))
{
}

NativeFile &NativeFile::operator=(NativeFile &&other) noexcept
{
    if (this != &other) {
        close();
        handle = std::exchange(other.handle, closedHandle);
    }
    return *this;
}

NativeFile::~NativeFile()
{
    close();
}

bool NativeFile::isOpen() const
{
    return handle != closedHandle;
}

std::optional<QByteArray> NativeFile::readToEnd(qint64 maxSize)
{
    QByteArray contents;
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    for (;;) {
#ifdef Q_OS_WIN
        DWORD got = 0;
        if (!ReadFile(handle, chunk.data(), DWORD(chunk.size()), &got, nullptr))
            return std::nullopt;
#else
        const ssize_t got = ::read(handle, chunk.data(), size_t(chunk.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
#endif
        if (got == 0)
            return contents;
        // A short read is no end: only a read that gets nothing is.
        contents.append(chunk.constData(), qsizetype(got));
        if (contents.size() > maxSize)
            return std::nullopt;
    }
}

#ifdef Q_OS_WIN

namespace {

HANDLE openHandle(const QString &fileName, DWORD access, DWORD disposition)
{
    // The same sharing as QFile: others may read and write meanwhile.
    const HANDLE handle = CreateFileW(
            reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(fileName).utf16()), access,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

} // namespace

NativeFile NativeFile::openForWriting(const QString &fileName, Creation creation)
{
    // Never CREATE_ALWAYS or TRUNCATE_EXISTING: the file keeps its length,
    // and its attributes, until the caller sets them.
    const DWORD disposition = creation == Creation::ExistingOnly ? OPEN_EXISTING
            : creation == Creation::NewOnly                      ? CREATE_NEW
                                                                 : OPEN_ALWAYS;
    return NativeFile(openHandle(fileName, GENERIC_WRITE, disposition));
}

NativeFile NativeFile::openRegularFileForReading(const QString &fileName)
{
    NativeFile file(openHandle(fileName, GENERIC_READ, OPEN_EXISTING));
    if (!file.isRegularFile())
        file.close();
    return file;
}

bool NativeFile::isRegularFile() const
{
    BY_HANDLE_FILE_INFORMATION info{};
    return isOpen() && GetFileType(handle) == FILE_TYPE_DISK
            && GetFileInformationByHandle(handle, &info)
            && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<NativeFile::Identity> NativeFile::identity() const
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!isOpen() || !GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    return Identity{info.dwVolumeSerialNumber,
                    (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

qint64 NativeFile::write(const QByteArray &bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const DWORD chunk = DWORD(std::min<qint64>(bytes.size() - written, chunkSize));
        DWORD done = 0;
        if (!WriteFile(handle, bytes.constData() + written, chunk, &done, nullptr) || done == 0)
            break;
        written += done;
    }
    return written;
}

bool NativeFile::seekToStart()
{
    return SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN);
}

bool NativeFile::setLength(qint64 length)
{
    LARGE_INTEGER position{};
    position.QuadPart = length;
    return SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

bool NativeFile::close()
{
    if (!isOpen())
        return true;
    return CloseHandle(std::exchange(handle, closedHandle));
}

#else // Unix

namespace {

int openDescriptor(const QString &fileName, int flags)
{
    // Non-blocking, so a FIFO without the other end fails at once instead of
    // waiting; the descriptor blocks again from here on.
    int fd;
    do {
        fd = ::open(QFile::encodeName(fileName).constData(),
                    flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

NativeFile NativeFile::openForWriting(const QString &fileName, Creation creation)
{
    const int creationFlags = creation == Creation::ExistingOnly ? 0
            : creation == Creation::NewOnly                      ? O_CREAT | O_EXCL
                                                                 : O_CREAT;
    return NativeFile(openDescriptor(fileName, O_WRONLY | creationFlags));
}

NativeFile NativeFile::openRegularFileForReading(const QString &fileName)
{
    NativeFile file(openDescriptor(fileName, O_RDONLY));
    if (!file.isRegularFile())
        file.close();
    return file;
}

bool NativeFile::isRegularFile() const
{
    struct stat status {};
    return isOpen() && ::fstat(handle, &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<NativeFile::Identity> NativeFile::identity() const
{
    struct stat status {};
    if (!isOpen() || ::fstat(handle, &status) != 0)
        return std::nullopt;
    return Identity{quint64(status.st_dev), quint64(status.st_ino)};
}

qint64 NativeFile::write(const QByteArray &bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t done = ::write(handle, bytes.constData() + written, size_t(bytes.size() - written));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            break;
        written += done;
    }
    return written;
}

bool NativeFile::seekToStart()
{
    return ::lseek(handle, 0, SEEK_SET) == 0;
}

bool NativeFile::setLength(qint64 length)
{
    int result;
    do {
        result = ::ftruncate(handle, off_t(length));
    } while (result < 0 && errno == EINTR);
    return result == 0;
}

bool NativeFile::close()
{
    if (!isOpen())
        return true;
    // Not retried on EINTR: the descriptor is gone either way on Linux.
    return ::close(std::exchange(handle, closedHandle)) == 0;
}

#endif
