#ifndef MESSAGETEXTS_H
#define MESSAGETEXTS_H

// The titles and texts of the tool's message boxes, word for word, written
// out here apart from the code that shows them.

#include <QString>

namespace MessageTexts {

inline const QString missingVariableTitle = QStringLiteral("Environment variable missing!");
inline const QString fileErrorTitle = QStringLiteral("File error!");

inline const QString missingVariableText = QStringLiteral(
        "The environment variable \"ZEMLO_DIR\" could not be found. Please check your "
        "installation or set it manually to your zemlo main directory!");

// `path` as the tool builds it: ZEMLO_DIR, then \bin\ and the script's name.
inline QString notOpenedText(const QString &path)
{
    return "The file " + path
            + " could not be opened for writing. Please check if you have permissions to do this!";
}

inline QString notWrittenText(const QString &path)
{
    return "The file " + path + " could not be written.";
}

} // namespace MessageTexts

#endif // MESSAGETEXTS_H
