#include "rewritefile.h"

#include "platform/windowsfilesystem.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Far above any script: a larger file is not one to keep in memory.
constexpr qint64 maxEarlierSize = 1024 * 1024;

constexpr QIODevice::OpenMode rewriteMode =
        QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered;

// Opens `file` for reading only if it is a regular file (links followed).
// A device or FIFO in a script's place must neither be read nor wait for a
// writer, so the type is read off what the open reached.
bool openRegularFileForReading(QFile &file, const QString &fileName)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(fileName).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#else
    file.setFileName(fileName);
    return QFileInfo(fileName).isFile() && file.open(QIODevice::ReadOnly);
#endif
}

// The earlier contents, or nothing where there was no regular file of a
// script's size that could be read.
std::optional<QByteArray> readEarlier(const QString &fileName)
{
    QFile file;
    if (!openRegularFileForReading(file, fileName))
        return std::nullopt;
    const QByteArray contents = file.read(maxEarlierSize + 1);
    if (file.error() != QFileDevice::NoError || contents.size() > maxEarlierSize)
        return std::nullopt;
    return contents;
}

// Opens in place, cut to length zero, and tells whether this very open made
// the file: only such a file may be removed again. A link whose target is
// missing, or a file that came or went meanwhile, is opened as it stands and
// counts as not made here.
bool openForRewrite(QFile &file, bool *created)
{
    *created = false;
    if (file.open(rewriteMode | QIODevice::ExistingOnly))
        return true;
    if (file.open(rewriteMode | QIODevice::NewOnly)) {
        *created = true;
        return true;
    }
    return file.open(rewriteMode);
}

// Hands everything to the system in one unbuffered write, so a short write
// (a full disk) is seen at once, and checks the close as well.
bool writeAndClose(QFile &file, const QByteArray &contents)
{
    const bool allWritten = file.write(contents) == contents.size();
    file.close(); // leaves an error behind if the system refused the close
    return allWritten && file.error() == QFileDevice::NoError;
}

} // namespace

RewriteResult rewriteFile(const QString &windowsPath, const QByteArray &contents)
{
    if (!WindowsFileSystem::mayOpenForWriting(windowsPath))
        return RewriteResult::NotOpened;

    const QString fileName = WindowsFileSystem::localFileName(windowsPath);
    // Kept so that a write that fails half-way does not leave a cut file.
    const std::optional<QByteArray> earlier = readEarlier(fileName);

    QFile file(fileName);
    bool created = false;
    if (!openForRewrite(file, &created))
        return RewriteResult::NotOpened;
    if (writeAndClose(file, contents))
        return RewriteResult::Rewritten;

    // Best effort either way: the caller reports the failure regardless.
    // Anything else is left as the failed write left it.
    if (earlier) {
        QFile again(fileName);
        if (again.open(rewriteMode | QIODevice::ExistingOnly))
            writeAndClose(again, *earlier);
    } else if (created && !QFileInfo(fileName).isSymbolicLink()) {
        QFile::remove(fileName);
    }
    return RewriteResult::NotWritten;
}
