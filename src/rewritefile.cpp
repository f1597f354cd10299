#include "rewritefile.h"

#include "platform/windowsfilesystem.h"

#include <QFile>

#include <optional>

namespace {

// The earlier contents, or nothing where there was no file or it could not be read.
std::optional<QByteArray> readWhole(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray contents = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return contents;
}

// Opens in place, cut to length zero, and hands everything to the system in
// one unbuffered write, so a short write (a full disk) is seen at once.
RewriteResult writeWhole(const QString &fileName, const QByteArray &contents)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return RewriteResult::NotOpened;
    const bool allWritten = file.write(contents) == contents.size();
    file.close(); // leaves an error behind if the system refused the close
    return allWritten && file.error() == QFileDevice::NoError ? RewriteResult::Rewritten
                                                              : RewriteResult::NotWritten;
}

} // namespace

RewriteResult rewriteFile(const QString &windowsPath, const QByteArray &contents)
{
    if (!WindowsFileSystem::mayOpenForWriting(windowsPath))
        return RewriteResult::NotOpened;

    const QString fileName = WindowsFileSystem::localFileName(windowsPath);
    const bool existed = QFile::exists(fileName);
    // Kept so that a write that fails half-way does not leave a cut file.
    const std::optional<QByteArray> earlier = existed ? readWhole(fileName) : std::nullopt;

    const RewriteResult result = writeWhole(fileName, contents);
    if (result == RewriteResult::NotWritten) {
        // Best effort either way: the caller reports the failure regardless.
        // A file that could not be read is left as the failed write left it.
        if (earlier)
            writeWhole(fileName, *earlier);
        else if (!existed)
            QFile::remove(fileName);
    }
    return result;
}
