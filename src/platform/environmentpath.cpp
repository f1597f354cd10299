#include "environmentpath.h"

#include <QFile>

#ifdef Q_OS_WIN
EnvironmentPath EnvironmentPath::read(const char *variable)
{
    // The wide environment holds every name, whatever the ANSI code page.
    return {qEnvironmentVariable(variable), true};
}
#else
EnvironmentPath EnvironmentPath::read(const char *variable)
{
    // A byte the file-name encoding cannot carry decodes to U+FFFD, which
    // encodes to other bytes: another directory that may well exist.
    const QByteArray bytes = qgetenv(variable);
    const QString text = QFile::decodeName(bytes);
    return {text, QFile::encodeName(text) == bytes};
}
#endif
