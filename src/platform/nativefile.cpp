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
#include <string>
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

// The name in the form that also reaches paths longer than MAX_PATH, as
// QFile gives it: the full path behind \\?\ (\\?\UNC\ for a share). The
// full path is resolved as any Windows program's would be; names already in
// a raw form stay as they are.
std::wstring extendedLengthPath(const QString &fileName)
{
    const std::wstring given = QDir::toNativeSeparators(fileName).toStdWString();
    if (given.rfind(L"\\\\?\\", 0) == 0 || given.rfind(L"\\\\.\\", 0) == 0)
        return given;
    const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return given;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return given;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

HANDLE openHandle(const QString &fileName, DWORD access, DWORD disposition)
{
    // The same sharing as QFile: others may read and write meanwhile.
    const HANDLE handle = CreateFileW(extendedLengthPath(fileName).c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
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
    if (file.kind() != Kind::RegularFile)
        file.close();
    return file;
}

std::optional<NativeFile::Kind> NativeFile::kind() const
{
    if (!isOpen())
        return std::nullopt;
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
        return std::nullopt;
    if (type != FILE_TYPE_DISK)
        return Kind::Other;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    return info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? Kind::Other : Kind::RegularFile;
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
    const QByteArray name = QFile::encodeName(fileName);
    const auto openWith = [&name](int flags) {
        int fd;
        do {
            fd = ::open(name.constData(), flags | O_NOCTTY | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    // Non-blocking, so a FIFO without the other end fails at once instead of
    // waiting. But a file another program holds a lease on (a file server
    // caching it for a client) is opened for writing after the short wait
    // for the lease to be handed back, as any other program's open is.
    int fd = openWith(flags | O_NONBLOCK);
    if (fd < 0 && errno == EWOULDBLOCK && (flags & O_ACCMODE) != O_RDONLY)
        fd = openWith(flags);
    if (fd < 0)
        return -1;
    // It blocks from here on, as any file does.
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
    if (file.kind() != Kind::RegularFile)
        file.close();
    return file;
}

std::optional<NativeFile::Kind> NativeFile::kind() const
{
    struct stat status {};
    if (!isOpen() || ::fstat(handle, &status) != 0)
        return std::nullopt;
    return S_ISREG(status.st_mode) ? Kind::RegularFile : Kind::Other;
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
