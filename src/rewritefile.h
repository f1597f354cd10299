#ifndef REWRITEFILE_H
#define REWRITEFILE_H

#include <QByteArray>
#include <QString>

enum class RewriteResult {
    Rewritten,
    NotOpened, // the earlier file, if any, is untouched
    NotWritten // opened, but the contents could not all be stored; the
               // earlier contents were put back, or the new file removed
};

// Writes the file named by a Windows path whole. An existing file is
// rewritten in place, so it keeps its links, owner, permissions and
// attributes, and no temporary file is ever made. Never creates a directory.
RewriteResult rewriteFile(const QString &windowsPath, const QByteArray &contents);

#endif // REWRITEFILE_H
