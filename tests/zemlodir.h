/*
 * Test fixture that makes a temporary directory with a bin subdirectory, points ZEMLO_DIR at it,
 * and builds paths into it or reads it back through DirectoryTree.
 */
#ifndef ZEMLODIR_H
#define ZEMLODIR_H

#include "directorytree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// A zemlo main directory with its bin directory, named by ZEMLO_DIR for the
// fixture's lifetime.
class ZemloDir
{
public:
    ZemloDir()
    {
        // A failed QVERIFY returns from the constructor early, so ZEMLO_DIR stays unset.
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir("bin"));
        qputenv("ZEMLO_DIR", QFile::encodeName(dir.path()));
    }
    // Unsets ZEMLO_DIR rather than restoring any earlier value.
    ~ZemloDir() { qunsetenv("ZEMLO_DIR"); }
    ZemloDir(const ZemloDir &) = delete;
    ZemloDir &operator=(const ZemloDir &) = delete;

    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }
    // For example, script("run") gives the run file inside bin.
    QString script(const QString &name) const { return dir.filePath("bin/" + name); }
    QByteArray scriptBytes(const QString &name) const { return DirectoryTree::readFile(script(name)); }
    DirectoryTree::Tree entries() const { return DirectoryTree::read(dir.path()); }

private:
    QTemporaryDir dir;
};

#endif // ZEMLODIR_H
