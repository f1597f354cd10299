#ifndef WINDOWSFILESYSTEM_H
#define WINDOWSFILESYSTEM_H

#include <QString>

// Files named by Windows paths. On Windows the system resolves them; on other
// platforms the Windows rules that the download scripts' paths rely on are
// followed here: both slashes separate, a run of separators counts as one,
// ".." steps up even past a missing directory, a relative path counts from
// the working directory, a read-only file is never opened for writing, and
// neither a name that Windows forbids nor a network path can be opened.
namespace WindowsFileSystem {

// The name under which this machine's file functions find the file.
QString localFileName(const QString &windowsPath);

// False where Windows would refuse to open the file for writing although
// this machine might not.
bool mayOpenForWriting(const QString &windowsPath);

} // namespace WindowsFileSystem

#endif // WINDOWSFILESYSTEM_H
