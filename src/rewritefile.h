#ifndef REWRITEFILE_H
#define REWRITEFILE_H

#include <QByteArray>
#include <QString>

enum class RewriteResult {
    Rewritten,
    NotOpened, // the earlier file, if any, is untouched
    NotWritten // opened, but the contents could not all be stored; the
               // earlier contents were put back where they could be read,
               // or the file removed where this call had made it
};

// Writes the file named by a Windows path whole. An existing file is
// overwritten in place and only then cut to length, so it keeps its links,
// owner, permissions and attributes, no temporary file is ever made, and a
// failed write never needs more room than the earlier contents had. Never
// creates a directory.
RewriteResult rewriteFile(const QString &windowsPath, const QByteArray &contents);

#endif // REWRITEFILE_H
