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
    // File names are taken as UTF-8. A byte that is not decodes to U+FFFD,
    // which encodes to other bytes: another directory that may well exist.
    // (Compared as UTF-8 rather than through encodeName, which on macOS also
    // changes the normal form: a different spelling of the same name.)
    const QByteArray bytes = qgetenv(variable);
    return {QFile::decodeName(bytes), QString::fromUtf8(bytes).toUtf8() == bytes};
}
#endif
