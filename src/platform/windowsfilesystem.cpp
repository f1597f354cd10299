#include "windowsfilesystem.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace WindowsFileSystem {

#ifdef Q_OS_WIN
QString localFileName(const QString &windowsPath)
{
    return windowsPath;
}

bool mayOpenForWriting(const QString &)
{
    return true; // Windows itself refuses what it must
}
#else
namespace {

bool isSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

bool isForbiddenInWindowsName(QChar c)
{
    // A drive letter's colon means nothing here, so every colon is refused.
    return c.unicode() < 0x20 || QStringView(u"\"<>|?*:").contains(c);
}

} // namespace

QString localFileName(const QString &windowsPath)
{
    return QDir::cleanPath(QString(windowsPath).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

bool mayOpenForWriting(const QString &windowsPath)
{
    // \\server\share on Windows; here it would land in the root directory.
    if (windowsPath.size() >= 2 && isSeparator(windowsPath[0]) && isSeparator(windowsPath[1]))
        return false;
    if (std::any_of(windowsPath.cbegin(), windowsPath.cend(), isForbiddenInWindowsName))
        return false;
    // The read-only attribute stops every user on Windows, while root here
    // would write through missing permission bits.
    const QFileInfo existing(localFileName(windowsPath));
    return !existing.exists() || existing.permissions().testFlag(QFileDevice::WriteOwner);
}
#endif

} // namespace WindowsFileSystem
