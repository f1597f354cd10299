#ifndef NATIVEFILE_H
#define NATIVEFILE_H

#include <QByteArray>
#include <QString>

#include <optional>

// A file opened straight through the system, with just what rewriting a file
// in place needs. Opening never cuts the file short and never waits for the
// other end of a FIFO; reads and writes then block as usual. Whatever is
// still open is closed when the object goes.
class NativeFile
{
public:
    enum class Creation {
        ExistingOnly, // fails where nothing stands at the name
        NewOnly,      // makes the file; fails where anything stands at the name, a link included
        AsNeeded      // makes the file where it is missing, also at the end of a dangling link
    };

    enum class Kind {
        RegularFile,
        Other // a device, FIFO, socket or directory
    };

    // What tells two open files apart: same identity, same file.
    struct Identity
    {
        quint64 device = 0;
        quint64 index = 0;
        friend bool operator==(const Identity &a, const Identity &b)
        {
            return a.device == b.device && a.index == b.index;
        }
    };

    static NativeFile openForWriting(const QString &fileName, Creation creation);
    // Opens a regular file only (links followed); anything else is not opened.
    static NativeFile openRegularFileForReading(const QString &fileName);

    NativeFile() = default;
    NativeFile(NativeFile &&other) noexcept;
    NativeFile &operator=(NativeFile &&other) noexcept;
    NativeFile(const NativeFile &) = delete;
    NativeFile &operator=(const NativeFile &) = delete;
    ~NativeFile();

    bool isOpen() const;
    // What was opened, or nothing where the system cannot tell.
    std::optional<Kind> kind() const;
    std::optional<Identity> identity() const;

    // Writes every byte from the current position on. Returns how many went
    // out, which falls short of the whole only where the system failed.
    qint64 write(const QByteArray &bytes);
    bool seekToStart();
    bool setLength(qint64 length);
    // The rest of the file to its end, or nothing where that is more than
    // maxSize bytes or any read fails.
    std::optional<QByteArray> readToEnd(qint64 maxSize);
    // False where the system reports a failure, which some network file
    // systems only do here.
    bool close();

private:
#ifdef Q_OS_WIN
    using Handle = void *; // a HANDLE; null when closed
    static constexpr Handle closedHandle = nullptr;
#else
    using Handle = int; // a file descriptor
    static constexpr Handle closedHandle = -1;
#endif
    explicit NativeFile(Handle handle) : handle(handle) { }

    Handle handle = closedHandle;
};

#endif // NATIVEFILE_H
