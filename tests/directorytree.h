#ifndef DIRECTORYTREE_H
#define DIRECTORYTREE_H

// Whole directory trees, read and made in one step, so a test can state
// everything a run may leave behind and see anything else it touched.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>

namespace DirectoryTree {

// Path below the root -> a file's bytes, or directoryMark.
using Tree = QMap<QString, QByteArray>;
inline const QByteArray directoryMark = "<directory>";

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every file and directory below `root`, hidden ones included.
inline Tree read(const QString &root)
{
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry = it.nextFileInfo();
        tree.insert(QDir(root).relativeFilePath(entry.filePath()),
                    entry.isDir() ? directoryMark : readFile(entry.filePath()));
    }
    return tree;
}

inline bool make(const QString &root, const Tree &tree)
{
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QString path = root + '/' + it.key();
        if (!(it.value() == directoryMark ? QDir().mkpath(path) : writeFile(path, it.value())))
            return false;
    }
    return true;
}

} // namespace DirectoryTree

#endif // DIRECTORYTREE_H
