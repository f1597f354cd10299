#ifndef ENVIRONMENTPATH_H
#define ENVIRONMENTPATH_H

#include <QString>

// A path held in an environment variable, as text.
struct EnvironmentPath
{
    // Unset and empty alike give an empty text.
    static EnvironmentPath read(const char *variable);

    QString text;
    // False where file names are bytes and the variable's bytes do not
    // survive decoding: the text then names a look-alike, not the file meant.
    bool exact = true;
};

#endif // ENVIRONMENTPATH_H
