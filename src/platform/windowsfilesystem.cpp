#include "windowsfilesystem.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace WindowsFileSystem {

namespace {

#ifdef Q_OS_WIN
QString localFileName(const QString &windowsPath)
{
    return windowsPath;
}

bool isOpenable(const QString &)
{
    return true; // Windows itself refuses what it must
}
#else
QString localFileName(const QString &windowsPath)
{
    return QDir::cleanPath(QString(windowsPath).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

bool isForbiddenInWindowsName(QChar c)
{
    return c.unicode() < 0x20 || QStringView(u"\"<>|?*").contains(c);
}

bool isOpenable(const QString &windowsPath)
{
    if (std::any_of(windowsPath.cbegin(), windowsPath.cend(), isForbiddenInWindowsName))
        return false;
    // The read-only attribute stops every user on Windows, while root here
    // would write through missing permission bits.
    const QFileInfo existing(localFileName(windowsPath));
    return !existing.exists() || existing.permissions().testFlag(QFileDevice::WriteOwner);
}
#endif

} // namespace

SaveResult saveFile(const QString &windowsPath, const QByteArray &contents)
{
    if (!isOpenable(windowsPath))
        return SaveResult::NotOpened;

    QSaveFile file(localFileName(windowsPath));
    // Where no new file may be created next to the old one, a writable file
    // is still rewritten in place, at the price of atomicity.
    file.setDirectWriteFallback(true);
    // Unbuffered, because a buffered short write (a full disk) would go
    // unnoticed by commit() and the cut file would replace the good one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return SaveResult::NotOpened;
    if (file.write(contents) != contents.size())
        file.cancelWriting();
    return file.commit() ? SaveResult::Saved : SaveResult::NotWritten;
}

} // namespace WindowsFileSystem
