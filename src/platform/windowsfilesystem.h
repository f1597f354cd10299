#ifndef WINDOWSFILESYSTEM_H
#define WINDOWSFILESYSTEM_H

#include <QByteArray>
#include <QString>

// Files named by Windows paths. On Windows the system resolves them; on other
// platforms the Windows rules that the download scripts' paths rely on are
// followed here: both slashes separate, a run of separators counts as one,
// a relative path counts from the working directory, a read-only file is
// never replaced, and a name that Windows forbids cannot be opened.
namespace WindowsFileSystem {

enum class SaveResult {
    Saved,
    NotOpened, // the earlier file, if any, is untouched
    NotWritten // opened, but the contents could not all be stored
};

// Replaces the file whole, or leaves an earlier file as it was when the new
// contents cannot all be written. Never creates a directory.
SaveResult saveFile(const QString &windowsPath, const QByteArray &contents);

} // namespace WindowsFileSystem

#endif // WINDOWSFILESYSTEM_H
