#include "rewritefile.h"

#include "platform/nativefile.h"
#include "platform/windowsfilesystem.h"

#include <QFileInfo>

#include <optional>
#include <utility>

namespace {

// Far above any script: a larger file is not one to keep in memory.
constexpr qint64 maxEarlierSize = 1024 * 1024;

// How the file came to be open, which decides what a failed write may do
// to it: put back what an existing file held, or remove what this call made.
enum class Origin { Existing, MadeHere, Unknown };

// Opens in place, never cut short. A link whose target is missing, or a file
// that came or went meanwhile, is opened as it stands, of unknown origin.
NativeFile openForRewrite(const QString &fileName, Origin *origin)
{
    const std::pair<NativeFile::Creation, Origin> attempts[] = {
        {NativeFile::Creation::ExistingOnly, Origin::Existing},
        {NativeFile::Creation::NewOnly, Origin::MadeHere},
        {NativeFile::Creation::AsNeeded, Origin::Unknown},
    };
    for (const auto &[creation, originIfOpened] : attempts) {
        NativeFile file = NativeFile::openForWriting(fileName, creation);
        if (file.isOpen()) {
            *origin = originIfOpened;
            return file;
        }
    }
    return {};
}

// Removes a file this call made, once closed, unless a link has taken its place.
void removeMadeHere(NativeFile &file, const QString &fileName)
{
    file.close();
    if (!QFileInfo(fileName).isSymLink())
        QFile::remove(fileName);
}

bool isSameFile(const std::optional<NativeFile::Identity> &a,
                const std::optional<NativeFile::Identity> &b)
{
    return a && b && *a == *b;
}

// The contents of the very file opened for writing, `opened`, read whole, or
// nothing where they cannot all be read or are too large to keep.
std::optional<QByteArray> readEarlier(const QString &fileName,
                                      const std::optional<NativeFile::Identity> &opened)
{
    NativeFile file = NativeFile::openRegularFileForReading(fileName);
    if (!isSameFile(file.identity(), opened))
        return std::nullopt;
    return file.readToEnd(maxEarlierSize);
}

// How far a write over a file got.
struct WriteProgress
{
    qint64 bytesWritten = 0;
    bool cut = false; // to the new length, losing earlier bytes past it
    bool done = false;
};

// Writes over the file from its start, then cuts it to the new length where
// it has one.
WriteProgress writeOver(NativeFile &file, const QByteArray &contents, bool onDisk)
{
    WriteProgress progress;
    progress.bytesWritten = file.write(contents);
    if (progress.bytesWritten == contents.size()) {
        progress.cut = onDisk && file.setLength(contents.size());
        progress.done = progress.cut || !onDisk;
    }
    return progress;
}

// Puts back the earlier bytes that a write changed and gives the file its
// earlier length. The bytes the write never reached are left alone, so a
// full disk or a size limit cannot stop them staying.
bool putBack(NativeFile &file, const QByteArray &earlier, const WriteProgress &progress)
{
    const QByteArray changed = progress.cut ? earlier : earlier.left(progress.bytesWritten);
    const bool lengthChanged = progress.cut || progress.bytesWritten > earlier.size();
    return file.seekToStart() && file.write(changed) == changed.size()
            && (!lengthChanged || file.setLength(earlier.size()));
}

} // namespace

RewriteResult rewriteFile(const QString &windowsPath, const QByteArray &contents)
{
    if (!WindowsFileSystem::mayOpenForWriting(windowsPath))
        return RewriteResult::NotOpened;

    const QString fileName = WindowsFileSystem::localFileName(windowsPath);
    Origin origin = Origin::Unknown;
    NativeFile file = openForRewrite(fileName, &origin);
    if (!file.isOpen())
        return RewriteResult::NotOpened;

    // Only a file on disk has a length and earlier bytes to keep; a device
    // or FIFO just takes the script. Where the system cannot tell which it
    // is, nothing is written: either guess could leave a wrong script.
    const std::optional<NativeFile::Kind> kind = file.kind();
    if (!kind) {
        if (origin == Origin::MadeHere)
            removeMadeHere(file, fileName);
        return RewriteResult::NotOpened;
    }
    const bool onDisk = *kind == NativeFile::Kind::RegularFile;
    const std::optional<NativeFile::Identity> identity = file.identity();
    const std::optional<QByteArray> earlier =
            onDisk && origin == Origin::Existing ? readEarlier(fileName, identity) : std::nullopt;

    const WriteProgress progress = writeOver(file, contents, onDisk);
    if (progress.done && file.close())
        return RewriteResult::Rewritten;

    // Best effort either way: the caller reports the failure regardless.
    // Anything else is left as the failed write left it.
    if (earlier) {
        // Where only the close failed, the new bytes may or may not be there.
        if (progress.done)
            file = NativeFile::openForWriting(fileName, NativeFile::Creation::ExistingOnly);
        if (isSameFile(file.identity(), identity))
            putBack(file, *earlier, progress);
        file.close();
    } else if (origin == Origin::MadeHere) {
        removeMadeHere(file, fileName);
    }
    return RewriteResult::NotWritten;
}
