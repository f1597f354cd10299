// The six script writers against the bytes they leave on disk and the boxes
// they show when they cannot.

#include "boxcollector.h"
#include "choserdialog.h"
#include "directorytree.h"
#include "expectedscripts.h"
#include "messagetexts.h"
#include "zemlodir.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include "processlimits.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#endif
#include <thread>
#include <unistd.h>
#endif

using Writer = void (ChoserDialog::*)(int);
Q_DECLARE_METATYPE(Writer)

namespace {

const QByteArray parallelMega128 = ExpectedScripts::parallel().value("download-mega128.bat");
const QByteArray usbMega32Com1 = ExpectedScripts::usb(1).value("download-mega32.bat");

using MessageTexts::fileErrorTitle;
using MessageTexts::missingVariableText;
using MessageTexts::missingVariableTitle;
using MessageTexts::notOpenedText;
using MessageTexts::notWrittenText;

// Marks a row's script as absent, before or after.
const QByteArray noFile = "<no file>";

// A file-size limit between the earlier scripts a test makes and the new
// ones, which are longer.
constexpr int limitBelowScripts = 200;

#ifdef Q_OS_UNIX
// Debian's "nobody": owns nothing, may write nowhere it is not let.
constexpr uid_t unprivilegedUid = 65534;
constexpr gid_t unprivilegedGid = 65534;

// While the object lives, a write that would make a file of this process
// larger than `bytes` fails with EFBIG, the way a full disk fails it, and
// binds root too. The signal that would end the test is ignored meanwhile.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes) : savedSignal(std::signal(SIGXFSZ, SIG_IGN))
    {
        set = getrlimit(RLIMIT_FSIZE, &saved) == 0 && ProcessLimits::lower(RLIMIT_FSIZE, bytes);
    }
    ~FileSizeLimit()
    {
        if (set)
            setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedSignal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isSet() const { return set; }

private:
    void (*savedSignal)(int);
    rlimit saved{};
    bool set = false;
};

// How a confirmation in a process of its own is started. The child gets
// SIGXFSZ at the system's default, whatever this test process has set.
struct ChildSetup
{
    bool unprivileged = false;    // as nobody where the test runs as root
    rlim_t fileSizeLimit = 0;     // 0: none
    rlim_t addressSpaceLimit = 0; // 0: none
    QByteArray faults; // system calls that fail on download-mega32.bat (see faultinjection.cpp)
};
#endif

// The far end of a FIFO in a script's place, as a test sets it up.
enum class FifoEnd {
    None,
    ReadsAtOnce,
    ReadsOnceWriterWaits,  // the pipe is full when the tool opens it
    LeavesOnceWriterWaits, // likewise, and it goes instead of reading
};

#ifdef Q_OS_LINUX
// Reads a FIFO on a thread of its own, so the tool may block writing into it
// meanwhile, and keeps all that came through, in order. It can first wait
// for the tool to open the FIFO, to read only once the tool has had to wait
// for room, or to go away then.
class FifoReader
{
public:
    // Takes over `readEnd`, a non-blocking descriptor of `fifo`.
    FifoReader(const QByteArray &fifo, int readEnd, FifoEnd behaviour)
        : readEnd(readEnd), opens(::inotify_init1(IN_CLOEXEC))
    {
        // Watched before the tool can open it, so no open is missed.
        ::inotify_add_watch(opens, fifo.constData(), IN_OPEN);
        thread = std::thread([this, behaviour] { run(behaviour); });
    }
    FifoReader(const FifoReader &) = delete;
    FifoReader &operator=(const FifoReader &) = delete;
    ~FifoReader() { finish(); }

    // To be called once every writer has closed its end.
    QByteArray finish()
    {
        writersDone = true;
        if (thread.joinable())
            thread.join();
        for (int *fd : {&readEnd, &opens}) {
            if (*fd >= 0)
                ::close(std::exchange(*fd, -1));
        }
        return received;
    }

private:
    void run(FifoEnd behaviour)
    {
        if (behaviour != FifoEnd::ReadsAtOnce) {
            // Bounded like the tool's run, should it never open the FIFO.
            pollfd opened{opens, POLLIN, 0};
            ::poll(&opened, 1, 30000);
            // The tool's write comes straight after its open.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (behaviour == FifoEnd::LeavesOnceWriterWaits) {
            ::close(std::exchange(readEnd, -1));
            return;
        }
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(readEnd, buffer, sizeof buffer);
            if (got > 0) {
                received.append(buffer, got);
            } else if (got == 0) {
                // No writer: done once the last one has been and gone.
                if (writersDone)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else {
                pollfd readable{readEnd, POLLIN, 0};
                ::poll(&readable, 1, 50);
            }
        }
    }

    int readEnd;
    int opens;
    std::atomic<bool> writersDone{false};
    QByteArray received;
    std::thread thread;
};

// Another program's read lease on a file, handed back as soon as a writer
// asks for it, as a file server does for a client's cached copy.
class ReadLease
{
public:
    explicit ReadLease(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        leaseToHandBack = fd;
        struct sigaction handBack {};
        handBack.sa_handler = [](int) { ::fcntl(leaseToHandBack, F_SETLEASE, F_UNLCK); };
        sigemptyset(&handBack.sa_mask);
        handBack.sa_flags = SA_RESTART;
        ::sigaction(SIGIO, &handBack, &saved);
        taken = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    }
    ReadLease(const ReadLease &) = delete;
    ReadLease &operator=(const ReadLease &) = delete;
    ~ReadLease()
    {
        if (fd >= 0)
            ::close(fd);
        ::sigaction(SIGIO, &saved, nullptr);
    }

    bool isTaken() const { return taken; }

private:
    static inline volatile sig_atomic_t leaseToHandBack = -1;
    int fd;
    bool taken = false;
    struct sigaction saved {};
};
#endif

#ifdef Q_OS_LINUX
// Descriptors of this process that are open on anything below `dir`.
QStringList descriptorsOpenBelow(const QString &dir)
{
    QStringList open;
    const QDir descriptors("/proc/self/fd");
    for (const QString &fd : descriptors.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(fd));
        if (target.startsWith(dir + '/'))
            open << fd + " -> " + target;
    }
    return open;
}
#endif

using DirectoryTree::readFile;
using DirectoryTree::writeFile;

} // namespace

Q_DECLARE_METATYPE(FifoEnd)

class DownloadScriptsTest : public QObject, private BoxCollector
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writersProduceExactBytes_data();
    void writersProduceExactBytes();
    void portIsPlainDecimal_data();
    void portIsPlainDecimal();
    void zemloDirIsTakenAsItStands_data();
    void zemloDirIsTakenAsItStands();
    void zemloDirIsReadOnEveryCall();
    void unopenableScriptKeepsEarlierFile_data();
    void unopenableScriptKeepsEarlierFile();
    void longerEarlierScriptIsReplacedWhole();
    void earlierScriptIsRewrittenInPlace();
    void failedWriteIsUndone_data();
    void failedWriteIsUndone();
    void linkInScriptsPlaceStays_data();
    void linkInScriptsPlaceStays();
    void unprivilegedUserRewritesInPlace_data();
    void unprivilegedUserRewritesInPlace();
    void endlessOrHugeScriptIsNotRead_data();
    void endlessOrHugeScriptIsNotRead();
    void fifoInScriptsPlace_data();
    void fifoInScriptsPlace();
    void leasedScriptIsWrittenOnceHandedBack();
    void systemFaultsOnTheScript_data();
    void systemFaultsOnTheScript();

private:
    QString binPath(const QString &script) const { return tmp->filePath("bin/" + script); }
#ifdef Q_OS_UNIX
    void confirmInChildProcess(const ChildSetup &setup, QStringList *shownBoxes);
#endif

    std::unique_ptr<QTemporaryDir> runnerDir;
    QString runner;
    QString faultLibrary;
    std::unique_ptr<ZemloDir> tmp;
    QString startDir;
};

void DownloadScriptsTest::initTestCase()
{
#ifdef Q_OS_UNIX
    // The child may run as nobody, who cannot always reach the build tree
    // (a checkout in /root), so it runs a copy from the temporary directory.
    runnerDir = std::make_unique<QTemporaryDir>();
    QVERIFY(runnerDir->isValid());
    runner = runnerDir->filePath(QFileInfo(CONFIRM_RUNNER).fileName());
    QVERIFY(QFile::copy(CONFIRM_RUNNER, runner));
    QCOMPARE(::chmod(QFile::encodeName(runner).constData(), 0755), 0);
#ifdef FAULT_LIBRARY
    faultLibrary = runnerDir->filePath(QFileInfo(FAULT_LIBRARY).fileName());
    QVERIFY(QFile::copy(FAULT_LIBRARY, faultLibrary));
#endif
    QCOMPARE(::chmod(QFile::encodeName(runnerDir->path()).constData(), 0755), 0);
    if (geteuid() == 0) {
        for (QDir dir(runnerDir->path()); !dir.isRoot(); dir.cdUp())
            QVERIFY2(QFileInfo(dir.path()).permissions().testFlag(QFileDevice::ExeOther),
                     qPrintable(dir.path() + " is closed to other users: point TMPDIR elsewhere"));
    }
#endif
}

void DownloadScriptsTest::init()
{
    tmp = std::make_unique<ZemloDir>();
    startDir = QDir::currentPath();
    startCollecting();
}

void DownloadScriptsTest::cleanup()
{
#ifdef Q_OS_LINUX
    const QStringList leftOpen = descriptorsOpenBelow(tmp->path());
#endif
    QDir::setCurrent(startDir);
    tmp.reset();
    verifyNoBoxLeft();
#ifdef Q_OS_LINUX
    // Every script a writer touched is closed by the time it returns.
    QCOMPARE(leftOpen, QStringList());
#endif
}

void DownloadScriptsTest::writersProduceExactBytes_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("size");

    const auto row = [](const char *tag, Writer writer, int port, const char *script,
                        const QByteArray &expected, int size) {
        QTest::newRow(tag) << writer << port << QString(script) << expected << size;
    };
    using namespace ExpectedScripts;
    row("parallel can128", &ChoserDialog::writeParallelCan128, 1, "download-can128.bat",
        parallel().value("download-can128.bat"), 257);
    row("parallel mega128", &ChoserDialog::writeParallelMega128, 1, "download-mega128.bat",
        parallel().value("download-mega128.bat"), 263);
    row("parallel mega32", &ChoserDialog::writeParallelMega32, 1, "download-mega32.bat",
        parallel().value("download-mega32.bat"), 262);
    // The LPT number is handed over but never written.
    row("parallel mega32, LPT 0", &ChoserDialog::writeParallelMega32, 0, "download-mega32.bat",
        parallel().value("download-mega32.bat"), 262);
    row("parallel can128, LPT 3", &ChoserDialog::writeParallelCan128, 3, "download-can128.bat",
        parallel().value("download-can128.bat"), 257);
    row("USB can128, COM 7", &ChoserDialog::writeUsbCan128, 7, "download-can128.bat",
        usb(7).value("download-can128.bat"), 274);
    row("USB mega128, COM 0", &ChoserDialog::writeUsbMega128, 0, "download-mega128.bat",
        usb(0).value("download-mega128.bat"), 280);
    row("USB mega32, COM 1", &ChoserDialog::writeUsbMega32, 1, "download-mega32.bat",
        usb(1).value("download-mega32.bat"), 278);
    row("USB mega32, COM 99", &ChoserDialog::writeUsbMega32, 99, "download-mega32.bat",
        usb(99).value("download-mega32.bat"), 279);
}

void DownloadScriptsTest::writersProduceExactBytes()
{
    QFETCH(Writer, writer);
    QFETCH(int, port);
    QFETCH(QString, script);
    QFETCH(QByteArray, expected);
    QFETCH(int, size);

    ChoserDialog dialog;
    (dialog.*writer)(port);

    const QByteArray written = readFile(tmp->filePath("bin/" + script));
    QCOMPARE(written, expected);
    QCOMPARE(written.size(), size);
    QCOMPARE(QDir(tmp->filePath("bin")).entryList(QDir::Files | QDir::Hidden), QStringList{script});
}

void DownloadScriptsTest::portIsPlainDecimal_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("commandLine");

    QTest::newRow("0") << 0 << QByteArray("avrdude -p %CONTROLLER% -P COM0 -b 115200");
    QTest::newRow("7") << 7 << QByteArray("avrdude -p %CONTROLLER% -P COM7 -b 115200");
    QTest::newRow("99") << 99 << QByteArray("avrdude -p %CONTROLLER% -P COM99 -b 115200");
    QTest::newRow("-3") << -3 << QByteArray("avrdude -p %CONTROLLER% -P COM-3 -b 115200");
}

void DownloadScriptsTest::portIsPlainDecimal()
{
    QFETCH(int, port);
    QFETCH(QByteArray, commandLine);

    ChoserDialog dialog;
    dialog.writeUsbMega32(port);

    const QByteArray written = readFile(binPath("download-mega32.bat"));
    const QByteArray tail = " -c avr910 -e -U flash:w:\"%TARGET%.bin\"\r\n";
    QCOMPARE(written, usbMega32Com1.left(usbMega32Com1.indexOf("avrdude")) + commandLine + tail);
}

void DownloadScriptsTest::zemloDirIsTakenAsItStands_data()
{
    // "<tmp>" stands for the test's scratch directory, which always has a
    // bin directory of its own, and is the working directory.
    QTest::addColumn<bool>("unset");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("directories"); // made before the call
    QTest::addColumn<QString>("writtenAt");       // empty when nothing may be written
    QTest::addColumn<QString>("boxTitle");
    QTest::addColumn<QString>("boxText");

    QTest::newRow("unset") << true << "" << QStringList() << "" << missingVariableTitle
                           << missingVariableText;
    QTest::newRow("empty") << false << "" << QStringList() << "" << missingVariableTitle
                           << missingVariableText;
    QTest::newRow("blanks") << false << "   " << QStringList{"   /bin"}
                            << "   /bin/download-mega128.bat" << "" << "";
    QTest::newRow("blanks naming no directory")
            << false << "   " << QStringList() << "" << fileErrorTitle
            << notOpenedText("   \\bin\\download-mega128.bat");
    QTest::newRow("absolute") << false << "<tmp>" << QStringList() << "bin/download-mega128.bat"
                              << "" << "";
    QTest::newRow("trailing backslash") << false << "<tmp>\\" << QStringList()
                                        << "bin/download-mega128.bat" << "" << "";
    QTest::newRow("trailing slash") << false << "<tmp>/" << QStringList()
                                    << "bin/download-mega128.bat" << "" << "";
    QTest::newRow("backslash separators") << false << "<tmp>\\zemlo\\main" << QStringList{"zemlo/main/bin"}
                                          << "zemlo/main/bin/download-mega128.bat" << "" << "";
    QTest::newRow("relative") << false << "tools" << QStringList{"tools/bin"}
                              << "tools/bin/download-mega128.bat" << "" << "";
    QTest::newRow("non-ASCII") << false << "<tmp>/zémlo" << QStringList{"zémlo/bin"}
                               << "zémlo/bin/download-mega128.bat" << "" << "";
    QTest::newRow("wrapped in quotes") << false << "\"<tmp>\"" << QStringList() << "" << fileErrorTitle
                                       << notOpenedText("\"<tmp>\"\\bin\\download-mega128.bat");
    QTest::newRow("up from a missing directory")
            << false << "<tmp>\\missing\\.." << QStringList() << "bin/download-mega128.bat" << "" << "";
    // A leading pair of separators makes a network path, not the root's bin.
    QTest::newRow("backslash alone") << false << "\\" << QStringList() << "" << fileErrorTitle
                                     << notOpenedText("\\\\bin\\download-mega128.bat");
    QTest::newRow("slash alone") << false << "/" << QStringList() << "" << fileErrorTitle
                                 << notOpenedText("/\\bin\\download-mega128.bat");
    // Slashes too: not the scratch directory's own bin.
    QTest::newRow("two slashes before a directory")
            << false << "//<tmp>" << QStringList() << "" << fileErrorTitle
            << notOpenedText("//<tmp>\\bin\\download-mega128.bat");
    // Shown as it stands, never as markup that would swallow the rest.
    QTest::newRow("markup heading") << false << "<tmp>/c5/<h1>z5</h1>" << QStringList() << ""
                                    << fileErrorTitle
                                    << notOpenedText("<tmp>/c5/<h1>z5</h1>\\bin\\download-mega128.bat");
    QTest::newRow("markup comment") << false << "<tmp>/c5/<!--z5" << QStringList() << ""
                                    << fileErrorTitle
                                    << notOpenedText("<tmp>/c5/<!--z5\\bin\\download-mega128.bat");
    QTest::newRow("markup entity") << false << "<tmp>/c5/z5&amp;" << QStringList() << ""
                                   << fileErrorTitle
                                   << notOpenedText("<tmp>/c5/z5&amp;\\bin\\download-mega128.bat");
    // Names Windows refuses, even where this file system would take them.
    for (const char *forbidden : {"\"", ":", "<", ">", "|", "?", "*", "\t", "\x1f"}) {
        const QString dir = QStringLiteral("a%1b").arg(QLatin1String(forbidden));
        QTest::addRow("forbidden character 0x%02x", forbidden[0])
                << false << "<tmp>/" + dir << QStringList{dir + "/bin"} << "" << fileErrorTitle
                << notOpenedText("<tmp>/" + dir + "\\bin\\download-mega128.bat");
    }
}

void DownloadScriptsTest::zemloDirIsTakenAsItStands()
{
    QFETCH(bool, unset);
    QFETCH(QString, value);
    QFETCH(QStringList, directories);
    QFETCH(QString, writtenAt);
    QFETCH(QString, boxTitle);
    QFETCH(QString, boxText);

#ifdef Q_OS_WIN
    if (QByteArray(QTest::currentDataTag()).startsWith("forbidden character"))
        QSKIP("Windows cannot make the directory this row writes into");
#endif
    const QString root = tmp->path();
    for (const QString &dir : std::as_const(directories))
        QVERIFY(QDir(root).mkpath(dir));
    QVERIFY(QDir::setCurrent(root));
    if (unset)
        qunsetenv("ZEMLO_DIR");
    else
        qputenv("ZEMLO_DIR", QFile::encodeName(value.replace("<tmp>", root)));
    DirectoryTree::Tree expected = DirectoryTree::read(root);
    if (!writtenAt.isEmpty())
        expected.insert(writtenAt, parallelMega128);

    ChoserDialog dialog;
    dialog.writeParallelMega128(1);
    // Where a network path would have landed on this machine.
    const QString underRoot = QDir::rootPath() + "bin/download-mega128.bat";
    const bool wroteUnderRoot = QFile::exists(underRoot);
    if (wroteUnderRoot)
        QFile::remove(underRoot);
    QVERIFY2(!wroteUnderRoot, qPrintable(underRoot + " was written"));

    const QList<MessageBoxWatcher::Box> shown = takeBoxes();
    if (boxTitle.isEmpty()) {
        QCOMPARE(shown.size(), 0);
    } else {
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].title, boxTitle);
        QCOMPARE(shown[0].text, boxText.replace("<tmp>", root));
        QCOMPARE(shown[0].textFormat, Qt::PlainText);
        QCOMPARE(shown[0].icon, QMessageBox::Critical);
        QCOMPARE(shown[0].buttons, QMessageBox::Ok);
        QCOMPARE(shown[0].defaultButton, QMessageBox::Ok);
        QCOMPARE(shown[0].modality, Qt::ApplicationModal);
        QCOMPARE(shown[0].parent, &dialog);
    }
    QCOMPARE(DirectoryTree::read(root), expected);
}

void DownloadScriptsTest::zemloDirIsReadOnEveryCall()
{
    ChoserDialog dialog;
    dialog.writeUsbMega32(1);
    QVERIFY(QDir(tmp->path()).mkpath("other/bin"));
    qputenv("ZEMLO_DIR", QFile::encodeName(tmp->filePath("other")));
    dialog.writeUsbMega32(1);
    qunsetenv("ZEMLO_DIR");
    dialog.writeUsbMega32(1);

    QCOMPARE(readFile(binPath("download-mega32.bat")), usbMega32Com1);
    QCOMPARE(readFile(tmp->filePath("other/bin/download-mega32.bat")), usbMega32Com1);
    QCOMPARE(takeBoxes().size(), 1);
}

void DownloadScriptsTest::unopenableScriptKeepsEarlierFile_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("bin missing") << "no bin";
    QTest::newRow("directory at the script's path") << "directory";
    QTest::newRow("read-only script") << "read-only";
}

void DownloadScriptsTest::unopenableScriptKeepsEarlierFile()
{
    QFETCH(QString, obstacle);

    const QString script = binPath("download-can128.bat");
    if (obstacle == "no bin") {
        QVERIFY(QDir(tmp->path()).rmdir("bin"));
    } else if (obstacle == "directory") {
        QVERIFY(QDir().mkpath(script + "/inside"));
    } else {
        QVERIFY(writeFile(script, "earlier script\r\n"));
        QVERIFY(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                                      | QFileDevice::ReadOther));
    }
    const DirectoryTree::Tree before = DirectoryTree::read(tmp->path());

    ChoserDialog dialog;
    dialog.writeUsbCan128(1);

    const QList<MessageBoxWatcher::Box> shown = takeBoxes();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, fileErrorTitle);
    QCOMPARE(shown[0].text, notOpenedText(tmp->path() + "\\bin\\download-can128.bat"));
    QCOMPARE(DirectoryTree::read(tmp->path()), before);
}

void DownloadScriptsTest::longerEarlierScriptIsReplacedWhole()
{
    QVERIFY(writeFile(binPath("download-mega32.bat"), QByteArray(4096, 'x')));

    ChoserDialog dialog;
    dialog.writeParallelMega32(1);
    dialog.writeUsbMega32(1);

    QCOMPARE(readFile(binPath("download-mega32.bat")), usbMega32Com1);
    QCOMPARE(QDir(tmp->filePath("bin")).entryList(QDir::Files | QDir::Hidden),
             QStringList{"download-mega32.bat"});
}

void DownloadScriptsTest::earlierScriptIsRewrittenInPlace()
{
#ifndef Q_OS_UNIX
    QSKIP("needs hard links and POSIX owners");
#else
    const QString script = binPath("download-mega32.bat");
    const QString link = tmp->filePath("link-to-mega32.bat");
    QVERIFY(writeFile(script, QByteArray(4096, 'x')));
    QCOMPARE(::link(QFile::encodeName(script).constData(), QFile::encodeName(link).constData()), 0);
    // Someone else's script, as in a shared installation.
    const uid_t owner = geteuid() == 0 ? unprivilegedUid : geteuid();
    QCOMPARE(::chown(QFile::encodeName(script).constData(), owner, gid_t(-1)), 0);
    QCOMPARE(::chmod(QFile::encodeName(script).constData(), 0640), 0);
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(script).constData(), &before), 0);

    ChoserDialog dialog;
    dialog.writeUsbMega32(1);

    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(script).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_uid, owner);
    QCOMPARE(after.st_mode & 07777, mode_t(0640));
    QCOMPARE(readFile(link), usbMega32Com1);
    // No temporary file left beside it either.
    QCOMPARE(DirectoryTree::read(tmp->path()),
             DirectoryTree::Tree({{"bin", DirectoryTree::directoryMark},
                                  {"bin/download-mega32.bat", usbMega32Com1},
                                  {"link-to-mega32.bat", usbMega32Com1}}));
#endif
}

void DownloadScriptsTest::failedWriteIsUndone_data()
{
    QTest::addColumn<QByteArray>("earlier"); // or noFile
    QTest::addColumn<QByteArray>("left");    // or noFile

    const QByteArray largestKept(1024 * 1024, 'x');
    const QByteArray tooLargeToKeep(largestKept + 'x');
    QTest::newRow("earlier script put back") << QByteArray("earlier script\r\n")
                                             << QByteArray("earlier script\r\n");
    QTest::newRow("empty earlier script put back") << QByteArray("") << QByteArray("");
    QTest::newRow("no earlier script, none left") << noFile << noFile;
    // The bytes past the limit were never overwritten, so they never needed
    // writing back either.
    QTest::newRow("earlier script above the limit") << QByteArray(4096, 'x') << QByteArray(4096, 'x');
    QTest::newRow("earlier file of the largest size kept") << largestKept << largestKept;
    // Not one to keep in memory, so nothing is put back: the new bytes that
    // got in stay over the earlier ones.
    QTest::newRow("earlier file too large to keep")
            << tooLargeToKeep << usbMega32Com1.left(100) + tooLargeToKeep.mid(100);
}

void DownloadScriptsTest::failedWriteIsUndone()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a file size limit to make the disk refuse the write");
#else
    QFETCH(QByteArray, earlier);
    QFETCH(QByteArray, left);

    const QString script = binPath("download-mega32.bat");
    if (earlier != noFile)
        QVERIFY(writeFile(script, earlier));

    ChoserDialog dialog;
    {
        const FileSizeLimit limit(100);
        QVERIFY(limit.isSet());
        dialog.writeUsbMega32(1);
    }

    const QList<MessageBoxWatcher::Box> shown = takeBoxes();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, fileErrorTitle);
    QCOMPARE(shown[0].text, notWrittenText(tmp->path() + "\\bin\\download-mega32.bat"));
    QCOMPARE(shown[0].icon, QMessageBox::Critical);
    QCOMPARE(shown[0].parent, &dialog);
    DirectoryTree::Tree expected = {{"bin", DirectoryTree::directoryMark}};
    if (left != noFile)
        expected.insert("bin/download-mega32.bat", left);
    QCOMPARE(DirectoryTree::read(tmp->path()), expected);
#endif
}

void DownloadScriptsTest::linkInScriptsPlaceStays_data()
{
    QTest::addColumn<QString>("target"); // below the scratch directory, missing
    QTest::addColumn<bool>("opens");

    // Written through, as the target is made; the cut target stays too.
    QTest::newRow("dangling link, write cut short") << "target.bat" << true;
    QTest::newRow("link into a missing directory") << "missing/target.bat" << false;
}

void DownloadScriptsTest::linkInScriptsPlaceStays()
{
#ifndef Q_OS_UNIX
    QSKIP("needs symbolic links and a file size limit");
#else
    QFETCH(QString, target);
    QFETCH(bool, opens);

    const QString script = binPath("download-mega32.bat");
    const QString targetPath = tmp->filePath(target);
    QVERIFY(QFile::link(targetPath, script));

    ChoserDialog dialog;
    {
        const FileSizeLimit limit(100);
        QVERIFY(limit.isSet());
        dialog.writeUsbMega32(1);
    }

    const QString path = tmp->path() + "\\bin\\download-mega32.bat";
    const QList<MessageBoxWatcher::Box> shown = takeBoxes();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, opens ? notWrittenText(path) : notOpenedText(path));
    QVERIFY(QFileInfo(script).isSymbolicLink());
    QCOMPARE(QFileInfo(script).symLinkTarget(), targetPath);
    QCOMPARE(readFile(targetPath), opens ? usbMega32Com1.left(100) : QByteArray("<unreadable>"));
#endif
}

#ifdef Q_OS_UNIX
void DownloadScriptsTest::confirmInChildProcess(const ChildSetup &setup, QStringList *shownBoxes)
{
    // Root writes into any directory, so such rows run as nobody.
    const bool dropPrivileges = setup.unprivileged && geteuid() == 0;
    QTemporaryDir home; // Qt wants a home and a runtime directory of the user's own
    QVERIFY(home.isValid());
    if (dropPrivileges)
        QCOMPARE(::chown(QFile::encodeName(home.path()).constData(), unprivilegedUid,
                         unprivilegedGid),
                 0);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("ZEMLO_DIR", tmp->path());
    if (!setup.faults.isEmpty()) {
        QVERIFY2(!faultLibrary.isEmpty(), "faults are injected on Linux only");
        env.insert("LD_PRELOAD", faultLibrary);
        env.insert("VORLANE_FAULTS", setup.faults);
        env.insert("VORLANE_FAULT_FILE", "download-mega32.bat");
    }
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(home.path());
    child.setChildProcessModifier([setup, dropPrivileges] {
        std::signal(SIGXFSZ, SIG_DFL);
        const char *failed = nullptr;
        if (setup.fileSizeLimit > 0 && !ProcessLimits::lower(RLIMIT_FSIZE, setup.fileSizeLimit))
            failed = "cannot limit the file size\n";
        else if (setup.addressSpaceLimit > 0
                 && !ProcessLimits::lower(RLIMIT_AS, setup.addressSpaceLimit))
            failed = "cannot limit the address space\n";
        else if (dropPrivileges
                 && (setgroups(0, nullptr) != 0 || setgid(unprivilegedGid) != 0
                     || setuid(unprivilegedUid) != 0))
            failed = "cannot become nobody\n";
        if (failed) {
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, failed, std::strlen(failed));
            _exit(127);
        }
    });
    child.start(runner, {});
    constexpr int timeoutMs = 30000;
    const bool timedOut = !child.waitForFinished(timeoutMs) && child.state() != QProcess::NotRunning;
    if (timedOut) {
        child.kill();
        child.waitForFinished();
    }

    const QString end =
            QStringLiteral("%1error %2 (%3), exit status %4, exit code %5, stderr:\n%6")
                    .arg(timedOut ? QStringLiteral("no end within %1 s; ").arg(timeoutMs / 1000)
                                  : QString(),
                         QString::fromLatin1(QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(
                                 child.error())),
                         child.errorString(),
                         child.exitStatus() == QProcess::NormalExit ? QStringLiteral("normal")
                                                                    : QStringLiteral("crashed"),
                         QString::number(child.exitCode()),
                         QString::fromLocal8Bit(child.readAllStandardError()));
    QVERIFY2(!timedOut && child.error() == QProcess::UnknownError
                     && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable("the confirmation failed: " + end));
    *shownBoxes = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}
#endif

void DownloadScriptsTest::unprivilegedUserRewritesInPlace_data()
{
    QTest::addColumn<int>("fileSizeLimit"); // 0: none
    QTest::addColumn<QString>("missing");     // a script not there before
    QTest::addColumn<QString>("unreadable");  // a script its user may write but not read
    QTest::addColumn<bool>("usersOwnBin");    // else only its administrator may add to it
    QTest::addColumn<QStringList>("boxes");   // "title<TAB>text", <tmp> for ZEMLO_DIR
    QTest::addColumn<bool>("earlierKept");

    const auto box = [](const QString &title, const QString &text) {
        return title + '\t' + text;
    };
    const auto path = [](const char *script) { return "<tmp>\\bin\\" + QString(script); };
    const auto allCut = [&] {
        return QStringList{box(fileErrorTitle, notWrittenText(path("download-mega32.bat"))),
                           box(fileErrorTitle, notWrittenText(path("download-mega128.bat"))),
                           box(fileErrorTitle, notWrittenText(path("download-can128.bat")))};
    };

    QTest::newRow("bin refuses new files")
            << 0 << "" << "" << false << QStringList() << false;
    QTest::newRow("a script that cannot be read is still written")
            << 0 << "" << "download-mega128.bat" << false << QStringList() << false;
    QTest::newRow("a new script cannot be made")
            << 0 << "download-mega128.bat" << "" << false
            << QStringList{box(fileErrorTitle, notOpenedText(path("download-mega128.bat")))} << false;
    // The limit binds with the signal at its default: the tool must not die of it.
    QTest::newRow("a write cut short puts the earlier scripts back")
            << limitBelowScripts << "" << "" << false << allCut() << true;
    // Nothing to put back, and not made by this run: the cut script stays.
    QTest::newRow("a cut script that could not be read stays")
            << limitBelowScripts << "" << "download-mega128.bat" << true << allCut() << true;
}

void DownloadScriptsTest::unprivilegedUserRewritesInPlace()
{
#ifndef Q_OS_UNIX
    QSKIP("needs POSIX users and a file size limit");
#else
    QFETCH(int, fileSizeLimit);
    QFETCH(QString, missing);
    QFETCH(QString, unreadable);
    QFETCH(bool, usersOwnBin);
    QFETCH(QStringList, boxes);
    QFETCH(bool, earlierKept);

    const bool asNobody = geteuid() == 0;
    const auto makeUsers = [asNobody](const QString &path, mode_t mode) {
        const QByteArray name = QFile::encodeName(path);
        return (!asNobody || ::chown(name.constData(), unprivilegedUid, unprivilegedGid) == 0)
                && ::chmod(name.constData(), mode) == 0;
    };

    // The user's own scripts, in a bin of the user's or one that only its
    // administrator may add to.
    ExpectedScripts::Scripts earlier;
    for (const QString &script : ExpectedScripts::usb(1).keys()) {
        if (script == missing)
            continue;
        earlier.insert(script, "@echo off\r\nrem earlier " + script.toLatin1() + "\r\n");
        QVERIFY(writeFile(binPath(script), earlier.value(script)));
        QVERIFY(makeUsers(binPath(script), script == unreadable ? 0200 : 0644));
    }
    QCOMPARE(::chmod(QFile::encodeName(tmp->path()).constData(), 0755), 0);
    if (usersOwnBin)
        QVERIFY(makeUsers(tmp->filePath("bin"), 0755));
    else
        QCOMPARE(::chmod(QFile::encodeName(tmp->filePath("bin")).constData(), 0555), 0);

    ChildSetup setup;
    setup.unprivileged = true;
    setup.fileSizeLimit = rlim_t(fileSizeLimit);
    QStringList shown;
    confirmInChildProcess(setup, &shown);
    // Let whoever runs the tests remove what they made.
    ::chmod(QFile::encodeName(tmp->filePath("bin")).constData(), 0755);
    for (const QString &script : earlier.keys())
        ::chmod(QFile::encodeName(binPath(script)).constData(), 0644);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(shown, boxes.replaceInStrings("<tmp>", tmp->path()));
    ExpectedScripts::Scripts expected = earlierKept ? earlier : ExpectedScripts::usb(1);
    if (!missing.isEmpty())
        expected.remove(missing);
    if (fileSizeLimit > 0 && !unreadable.isEmpty())
        expected.insert(unreadable, ExpectedScripts::usb(1).value(unreadable).left(fileSizeLimit));
    QCOMPARE(DirectoryTree::read(tmp->filePath("bin")), DirectoryTree::Tree(expected));
#endif
}

void DownloadScriptsTest::endlessOrHugeScriptIsNotRead_data()
{
    QTest::addColumn<bool>("device"); // else a sparse file

    QTest::newRow("link to a device") << true;
    QTest::newRow("sparse file of 4 GiB") << false;
}

void DownloadScriptsTest::endlessOrHugeScriptIsNotRead()
{
#ifndef Q_OS_UNIX
    QSKIP("needs /dev/zero and an address space limit");
#else
    QFETCH(bool, device);

    // Reading either back whole would not end or not fit; the limit makes
    // such a fault fail fast instead of eating the machine's memory.
    const QString script = binPath("download-mega32.bat");
    if (device) {
        QVERIFY(QFile::link("/dev/zero", script));
    } else {
        QFile sparse(script);
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.resize(qint64(4) << 30));
    }
    ChildSetup setup;
    setup.addressSpaceLimit = rlim_t(2) << 30; // the runner alone may take half a GiB
    QStringList shown;
    confirmInChildProcess(setup, &shown);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(shown, QStringList());
    if (device) {
        QVERIFY(QFileInfo(script).isSymbolicLink());
    } else {
        QCOMPARE(QFileInfo(script).size(), usbMega32Com1.size()); // before reading it whole
        QCOMPARE(readFile(script), usbMega32Com1);
    }
    for (const char *other : {"download-mega128.bat", "download-can128.bat"})
        QCOMPARE(readFile(binPath(other)), ExpectedScripts::usb(1).value(other));
#endif
}

void DownloadScriptsTest::fifoInScriptsPlace_data()
{
    QTest::addColumn<FifoEnd>("reader");
    QTest::addColumn<QByteArray>("pending"); // written into the FIFO before the run
    QTest::addColumn<bool>("fillPipe");      // with as many more bytes as the pipe takes
    QTest::addColumn<QString>("box");        // "title<TAB>text", <path> for the script's

    const QString notOpened = fileErrorTitle + '\t' + notOpenedText("<path>");
    const QString notWritten = fileErrorTitle + '\t' + notWrittenText("<path>");
    // Nobody waits for a reader that may never come.
    QTest::newRow("no reader") << FifoEnd::None << QByteArray() << false << notOpened;
    QTest::newRow("a reader") << FifoEnd::ReadsAtOnce << QByteArray() << false << QString();
    // Nothing is read out of it, so what was there before comes first.
    QTest::newRow("a reader, bytes pending")
            << FifoEnd::ReadsAtOnce << QByteArray("pending\r\n") << false << QString();
    // The script waits for room instead of failing.
    QTest::newRow("a slow reader, pipe full")
            << FifoEnd::ReadsOnceWriterWaits << QByteArray() << true << QString();
    // The write fails, and the tool lives to say so and go on.
    QTest::newRow("a reader that leaves, pipe full")
            << FifoEnd::LeavesOnceWriterWaits << QByteArray() << true << notWritten;
}

void DownloadScriptsTest::fifoInScriptsPlace()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a FIFO and inotify");
#else
    QFETCH(FifoEnd, reader);
    QFETCH(QByteArray, pending);
    QFETCH(bool, fillPipe);
    QFETCH(QString, box);

    const QString script = binPath("download-mega32.bat");
    const QByteArray fifo = QFile::encodeName(script);
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // Open already, so the tool's open for writing finds a reader.
    const int readEnd = reader == FifoEnd::None
            ? -2
            : ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(readEnd != -1);
    if (!pending.isEmpty() || fillPipe) {
        const int writeEnd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(writeEnd >= 0);
        QCOMPARE(::write(writeEnd, pending.constData(), pending.size()), ssize_t(pending.size()));
        const QByteArray filler(4096, 'p');
        ssize_t taken = 0;
        while (fillPipe && (taken = ::write(writeEnd, filler.constData(), filler.size())) > 0)
            pending += filler.left(taken);
        while (fillPipe && ::write(writeEnd, "p", 1) == 1) // any room left in a page
            pending += 'p';
        const int fillError = errno;
        ::close(writeEnd);
        if (fillPipe)
            QCOMPARE(fillError, EAGAIN);
    }
    QStringList shown;
    QByteArray received;
    if (readEnd >= 0) {
        FifoReader fifoReader(fifo, readEnd, reader);
        confirmInChildProcess({}, &shown);
        received = fifoReader.finish();
    } else {
        confirmInChildProcess({}, &shown);
    }
    if (QTest::currentTestFailed())
        return;

    const QString path = tmp->path() + "\\bin\\download-mega32.bat";
    QCOMPARE(shown, box.isEmpty() ? QStringList() : QStringList{box.replace("<path>", path)});
    if (reader == FifoEnd::ReadsAtOnce || reader == FifoEnd::ReadsOnceWriterWaits)
        QCOMPARE(received, pending + usbMega32Com1);
    struct stat status {};
    QCOMPARE(::lstat(fifo.constData(), &status), 0);
    QVERIFY(S_ISFIFO(status.st_mode));
    for (const char *other : {"download-mega128.bat", "download-can128.bat"})
        QCOMPARE(readFile(binPath(other)), ExpectedScripts::usb(1).value(other));
#endif
}

void DownloadScriptsTest::leasedScriptIsWrittenOnceHandedBack()
{
#ifndef Q_OS_LINUX
    QSKIP("needs Linux file leases");
#else
    const QString script = binPath("download-mega32.bat");
    QVERIFY(writeFile(script, "rem earlier\r\n"));
    QStringList shown;
    {
        const ReadLease lease(script);
        QVERIFY(lease.isTaken());
        confirmInChildProcess({}, &shown);
    }
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(shown, QStringList());
    QCOMPARE(DirectoryTree::read(tmp->filePath("bin")), DirectoryTree::Tree(ExpectedScripts::usb(1)));
#endif
}

void DownloadScriptsTest::systemFaultsOnTheScript_data()
{
    QTest::addColumn<QByteArray>("faults");
    QTest::addColumn<int>("fileSizeLimit");   // 0: none
    QTest::addColumn<QByteArray>("earlier");  // or noFile
    QTest::addColumn<QByteArray>("left");     // at the script's name, or noFile
    QTest::addColumn<QByteArray>("replaced"); // at <name>.replaced, or noFile

    const QByteArray earlier(400, 'x'); // longer than the new script
    // As a network file system may: the bytes seemed to go out, the close
    // says they did not.
    QTest::newRow("close fails") << QByteArray("close") << 0 << earlier << earlier << noFile;
    QTest::newRow("close fails on a new script") << QByteArray("close") << 0 << noFile << noFile << noFile;
    QTest::newRow("setting the length fails") << QByteArray("ftruncate") << 0 << earlier << earlier << noFile;
    // A copy cut short by a read error is no copy: nothing is put back.
    QTest::newRow("reading back fails half-way, then setting the length")
            << QByteArray("read ftruncate") << 0 << earlier
            << usbMega32Com1 + earlier.mid(usbMega32Com1.size()) << noFile;

    // Another program's file, in the script's place at the moments the
    // rewrite relies on knowing what it opened, with every write cut short.
    const QByteArray othersFile = "another program's file\r\n"; // as faultinjection.cpp makes it
    const QByteArray cut = usbMega32Com1.left(limitBelowScripts);
    // Not made by this run, so not removed.
    QTest::newRow("a file appears just before the script is made")
            << QByteArray("appears") << limitBelowScripts << noFile << cut << noFile;
    // Not what was opened for writing, so not put into it.
    QTest::newRow("the script is replaced before it is read back")
            << QByteArray("replaced") << limitBelowScripts << earlier << othersFile
            << cut + earlier.mid(limitBelowScripts);
}

void DownloadScriptsTest::systemFaultsOnTheScript()
{
#ifndef Q_OS_LINUX
    QSKIP("injects system call faults on Linux only");
#else
    QFETCH(QByteArray, faults);
    QFETCH(int, fileSizeLimit);
    QFETCH(QByteArray, earlier);
    QFETCH(QByteArray, left);
    QFETCH(QByteArray, replaced);

    const QString script = binPath("download-mega32.bat");
    if (earlier != noFile)
        QVERIFY(writeFile(script, earlier));
    ChildSetup setup;
    setup.faults = faults;
    setup.fileSizeLimit = rlim_t(fileSizeLimit);
    QStringList shown;
    confirmInChildProcess(setup, &shown);
    if (QTest::currentTestFailed())
        return;

    // A limit cuts every script short, and the other two were new, so they
    // are gone again; without one, only the faulty script fails.
    ExpectedScripts::Scripts expected = fileSizeLimit > 0 ? ExpectedScripts::Scripts()
                                                          : ExpectedScripts::usb(1);
    QStringList failed = {"download-mega32.bat"};
    if (fileSizeLimit > 0)
        failed << "download-mega128.bat" << "download-can128.bat";
    QStringList boxes;
    for (const QString &name : std::as_const(failed))
        boxes << fileErrorTitle + '\t' + notWrittenText(tmp->path() + "\\bin\\" + name);
    QCOMPARE(shown, boxes);
    expected.remove("download-mega32.bat");
    if (left != noFile)
        expected.insert("download-mega32.bat", left);
    if (replaced != noFile)
        expected.insert("download-mega32.bat.replaced", replaced);
    QCOMPARE(DirectoryTree::read(tmp->filePath("bin")), DirectoryTree::Tree(expected));
#endif
}

QTEST_MAIN(DownloadScriptsTest)
#include "tst_downloadscripts.moc"
