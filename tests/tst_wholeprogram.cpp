// The built tool as a user meets it: its own process in a real X server, fed
// real key presses and mouse clicks through XTEST (xdotool), judged by the
// files it leaves on disk, the boxes it shows and its exit code. Runs inside
// Xvfb (see CMakeLists.txt); the WM_DELETE_WINDOW message and the icon
// property go through xcb, as a window manager's would.

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

#include "directorytree.h"
#include "expectedscripts.h"
#include "messagetexts.h"
#include "processlimits.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

const QString dialogTitle = QStringLiteral("zemlo vorlane 1.0");
using MessageTexts::fileErrorTitle;
using MessageTexts::missingVariableTitle;

// Generous: a step takes well under a second when all is well.
constexpr int timeoutMs = 10000;

using ExpectedScripts::Scripts;

using DirectoryTree::directoryMark;
using DirectoryTree::Tree;

// xdotool matches names by regular expression, anywhere in the name.
QString titlePattern(const QString &title)
{
    return '^' + QString(title).replace('.', "\\.") + '$';
}

// ZEMLO_DIR holding a bin directory with these scripts.
Tree binWith(const Scripts &scripts)
{
    Tree tree = {{"bin", directoryMark}};
    for (auto it = scripts.cbegin(); it != scripts.cend(); ++it)
        tree.insert("bin/" + it.key(), it.value());
    return tree;
}

enum class ZemloDir { Unset, Empty, Set };

// No file-size limit.
constexpr int unlimited = -1;

// How the tool's process is set up, beyond its environment.
struct Launch
{
    QStringList arguments;
    int fileSizeLimit = unlimited; // bytes
    bool logIntoClosedPipe = false; // stderr a pipe nobody reads any more, Qt logging
};

} // namespace

Q_DECLARE_METATYPE(Tree)
Q_DECLARE_METATYPE(ZemloDir)

// Helpers report through QtTest; a caller stops at the first failure.
#define CHECKED(call)                        \
    do {                                     \
        call;                                \
        if (QTest::currentTestFailed())      \
            return;                          \
    } while (false)

class WholeProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void leavesTheChosenScripts_data();
    void leavesTheChosenScripts();
    void reportsEachFailureInTurn_data();
    void reportsEachFailureInTurn();
    void showsItsIconOnTheWindow();
    void outlivesItsLogReader();

private:
    void startTool(ZemloDir zemloDir, const Launch &launch = {});
    void waitForWindow(const QString &title, xcb_window_t *window);
    void xdotool(const QStringList &args, QByteArray *output = nullptr);
    void perform(const QString &step, xcb_window_t dialog);
    void closeAsWindowManager(xcb_window_t window);
    void expectCleanExit();
    void compareTree(const Tree &expected);
    xcb_atom_t atom(const char *name);
    QList<quint32> cardinals(xcb_window_t window, xcb_atom_t property);

    xcb_connection_t *x = nullptr;
    QTemporaryDir runtime; // else Qt in the tool makes one of its own in /tmp
    std::unique_ptr<QTemporaryDir> zemlo;
    std::unique_ptr<QProcess> tool;
    QList<xcb_window_t> seenWindows;
};

void WholeProgram::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"),
             "needs an X server: run through ctest, or under xvfb-run");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool is not installed");
    QVERIFY2(QFileInfo(VORLANE_EXECUTABLE).isExecutable(), VORLANE_EXECUTABLE " is not built");
    QVERIFY(runtime.isValid());
    x = xcb_connect(nullptr, nullptr);
    QVERIFY2(!xcb_connection_has_error(x), "cannot connect to the X server");
}

void WholeProgram::cleanupTestCase()
{
    if (x)
        xcb_disconnect(x);
}

void WholeProgram::init()
{
    zemlo = std::make_unique<QTemporaryDir>();
    QVERIFY(zemlo->isValid());
    seenWindows.clear();
}

void WholeProgram::cleanup()
{
    if (tool && tool->state() != QProcess::NotRunning) {
        tool->kill();
        tool->waitForFinished();
    }
    if (tool && QTest::currentTestFailed())
        qWarning("vorlane said: %s", tool->readAll().constData());
    tool.reset();
    zemlo.reset();
}

void WholeProgram::startTool(ZemloDir zemloDir, const Launch &launch)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.remove("ZEMLO_DIR");
    if (zemloDir == ZemloDir::Empty)
        env.insert("ZEMLO_DIR", "");
    else if (zemloDir == ZemloDir::Set)
        env.insert("ZEMLO_DIR", zemlo->path());
    if (launch.logIntoClosedPipe)
        env.insert("QT_LOGGING_RULES", "*.debug=true");

    tool = std::make_unique<QProcess>();
    tool->setProcessEnvironment(env);
    // Anything written relative to the working directory shows up in the tree.
    tool->setWorkingDirectory(zemlo->path());
    tool->setProcessChannelMode(QProcess::MergedChannels);
    // As a shell leaves them: signals at the system's default, so only the
    // tool itself can keep a failed write from killing it.
    tool->setChildProcessModifier([launch] {
        std::signal(SIGXFSZ, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
        if (launch.fileSizeLimit != unlimited
            && !ProcessLimits::lower(RLIMIT_FSIZE, rlim_t(launch.fileSizeLimit)))
            _exit(127);
        int logPipe[2];
        if (launch.logIntoClosedPipe
            && (::pipe(logPipe) != 0 || ::close(logPipe[0]) != 0
                || ::dup2(logPipe[1], STDERR_FILENO) < 0 || ::close(logPipe[1]) != 0))
            _exit(127);
    });
    tool->start(VORLANE_EXECUTABLE, launch.arguments);
    QVERIFY2(tool->waitForStarted(timeoutMs), qPrintable(tool->errorString()));
}

// A mapped window with exactly this title that has not been found before.
void WholeProgram::waitForWindow(const QString &title, xcb_window_t *window)
{
    const QString pattern = titlePattern(title);
    QElapsedTimer timer;
    timer.start();
    do {
        QVERIFY2(tool->state() == QProcess::Running,
                 qPrintable(QString("vorlane %1 %2 while \"%3\" was awaited")
                                    .arg(tool->exitStatus() == QProcess::CrashExit
                                                 ? "was killed, signal"
                                                 : "ended, exit code")
                                    .arg(tool->exitCode())
                                    .arg(title)));
        QProcess search;
        search.start("xdotool", {"search", "--onlyvisible", "--name", pattern});
        if (!search.waitForFinished(timeoutMs)) {
            search.kill();
            search.waitForFinished();
            QFAIL("xdotool search hung");
        }
        // Exit code 1 only means none yet.
        const QList<QByteArray> ids = search.readAllStandardOutput().split('\n');
        for (const QByteArray &id : ids) {
            const xcb_window_t found = id.toUInt();
            if (found && !seenWindows.contains(found)) {
                seenWindows.append(found);
                *window = found;
                return;
            }
        }
        QTest::qWait(20);
    } while (timer.elapsed() < timeoutMs);
    QFAIL(qPrintable(QString("no window \"%1\" appeared").arg(title)));
}

void WholeProgram::xdotool(const QStringList &args, QByteArray *output)
{
    QProcess xdo;
    xdo.start("xdotool", args);
    if (!xdo.waitForFinished(timeoutMs)) {
        xdo.kill();
        xdo.waitForFinished();
        QFAIL(qPrintable("xdotool " + args.join(' ') + " hung"));
    }
    QVERIFY2(xdo.exitStatus() == QProcess::NormalExit && xdo.exitCode() == 0,
             qPrintable("xdotool " + args.join(' ') + " failed: " + xdo.readAllStandardError()));
    if (output)
        *output = xdo.readAllStandardOutput();
}

// A step is "key <keysym>...", "click ok", "click cancel", "click mirrored-ok" or "close".
// Without a window manager nobody gives the window focus, so keys are
// preceded by an explicit XSetInputFocus.
void WholeProgram::perform(const QString &step, xcb_window_t dialog)
{
    const QString id = QString::number(dialog);
    QStringList words = step.split(' ');
    const QString verb = words.takeFirst();
    if (verb == "key") {
        CHECKED(xdotool({"windowfocus", "--sync", id}));
        CHECKED(xdotool(QStringList{"key", "--delay", "20"} + words));
    } else if (verb == "click") {
        QByteArray shell;
        CHECKED(xdotool({"getwindowgeometry", "--shell", id}, &shell));
        QMap<QByteArray, int> geometry;
        for (const QByteArray &line : shell.split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                geometry.insert(line.left(eq), line.mid(eq + 1).toInt());
        }
        // The button box sits at the bottom right, Cancel rightmost, both
        // buttons at least 80 pixels wide; right to left, OK is mirrored.
        const QMap<QString, int> fromRightEdge = {{"ok", 136}, {"cancel", 50}, {"mirrored-ok", 205}};
        QVERIFY2(fromRightEdge.contains(words.value(0)), qPrintable(step));
        const int fromRight = fromRightEdge.value(words.value(0));
        const int clickX = geometry.value("X") + geometry.value("WIDTH") - fromRight;
        const int clickY = geometry.value("Y") + geometry.value("HEIGHT") - 21;
        // No --sync: it waits for ever when the pointer is already there, and
        // the server handles the move before the click anyway.
        CHECKED(xdotool({"mousemove", QString::number(clickX), QString::number(clickY), "click",
                         "1"}));
    } else if (verb == "close") {
        CHECKED(closeAsWindowManager(dialog));
    } else {
        QFAIL(qPrintable("unknown step " + step));
    }
}

// What a window manager's close button does: WM_DELETE_WINDOW where the
// window takes it, XKillClient otherwise.
void WholeProgram::closeAsWindowManager(xcb_window_t window)
{
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
    QVERIFY2(cardinals(window, protocols).contains(deleteWindow),
             "the window does not take WM_DELETE_WINDOW, a window manager would kill the tool");

    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols;
    event.data.data32[0] = deleteWindow;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x, false, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    QVERIFY(xcb_flush(x) > 0);
}

void WholeProgram::expectCleanExit()
{
    if (!tool->waitForFinished(timeoutMs)) {
        tool->kill();
        tool->waitForFinished();
        QFAIL("vorlane did not end");
    }
    QCOMPARE(tool->exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool->exitCode(), 0);
}

void WholeProgram::compareTree(const Tree &expected)
{
    const Tree actual = DirectoryTree::read(zemlo->path());
    QCOMPARE(actual.keys().join(", "), expected.keys().join(", "));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(actual.value(it.key()) == it.value(),
                 qPrintable(QString("%1 holds\n%2\nnot\n%3")
                                    .arg(it.key(), QString::fromLatin1(actual.value(it.key())),
                                         QString::fromLatin1(it.value()))));
}

xcb_atom_t WholeProgram::atom(const char *name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(x, xcb_intern_atom(x, true, strlen(name), name), nullptr), &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A property of 32-bit items (ATOM, CARDINAL), whole.
QList<quint32> WholeProgram::cardinals(xcb_window_t window, xcb_atom_t property)
{
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(
                    x, xcb_get_property(x, false, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                    nullptr),
            &free);
    if (!reply || reply->format != 32)
        return {};
    const auto *items = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
    return QList<quint32>(items, items + xcb_get_property_value_length(reply.get()) / 4);
}

void WholeProgram::leavesTheChosenScripts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<Tree>("before");
    QTest::addColumn<Tree>("after");

    using ExpectedScripts::parallel;
    using ExpectedScripts::usb;
    const QStringList none;

    // Parallel, first in the tab order, starts with the focus but unchecked:
    // Down moves to USB, Up from the checked USB checks Parallel. Tab leaves
    // the radio group, and into a spin box it selects the number, so typing
    // replaces it.
    QTest::newRow("Return keeps the defaults")
            << none << QStringList{"key Return"} << binWith({}) << binWith(usb(1));
    QTest::newRow("COM typed")
            << none << QStringList{"key Tab 4 2 Return"} << binWith({}) << binWith(usb(42));
    QTest::newRow("Parallel by arrow keys, LPT typed, older scripts replaced")
            << none << QStringList{"key Down Up Tab 3 Return"} << binWith(usb(99))
            << binWith(parallel());
    QTest::newRow("back to USB by arrow keys, COM typed")
            << none << QStringList{"key Down Up Down Tab 7 Return"} << binWith({}) << binWith(usb(7));
    QTest::newRow("OK clicked")
            << none << QStringList{"key Tab 5", "click ok"} << binWith({}) << binWith(usb(5));
    QTest::newRow("Space on OK")
            << none << QStringList{"key Tab Tab space"} << binWith({}) << binWith(usb(1));

    QTest::newRow("Escape")
            << none << QStringList{"key Down Up Escape"} << binWith(usb(3)) << binWith(usb(3));
    QTest::newRow("Cancel clicked")
            << none << QStringList{"click cancel"} << binWith({}) << binWith({});
    QTest::newRow("closed by the window manager")
            << none << QStringList{"key Tab 8", "close"} << binWith(usb(3)) << binWith(usb(3));

    // Arguments that are not Qt's own change nothing; Qt's own -reverse
    // lays the dialog out right to left.
    QTest::newRow("a file name as argument")
            << QStringList{"main.bin"} << QStringList{"key Return"} << binWith({}) << binWith(usb(1));
    QTest::newRow("-reverse, OK clicked in its mirrored place")
            << QStringList{"-reverse"} << QStringList{"click mirrored-ok"} << binWith({}) << binWith(usb(1));
}

void WholeProgram::leavesTheChosenScripts()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, steps);
    QFETCH(Tree, before);
    QFETCH(Tree, after);

    QVERIFY(DirectoryTree::make(zemlo->path(), before));
    CHECKED(startTool(ZemloDir::Set, {arguments}));
    xcb_window_t dialog = 0;
    CHECKED(waitForWindow(dialogTitle, &dialog));
    for (const QString &step : steps)
        CHECKED(perform(step, dialog));
    CHECKED(expectCleanExit());
    compareTree(after);
}

void WholeProgram::reportsEachFailureInTurn_data()
{
    QTest::addColumn<ZemloDir>("zemloDir");
    QTest::addColumn<int>("fileSizeLimit"); // or unlimited
    QTest::addColumn<Tree>("before");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<Tree>("after");

    const QStringList threeMissing(3, missingVariableTitle);
    QTest::newRow("ZEMLO_DIR unset")
            << ZemloDir::Unset << unlimited << binWith({}) << threeMissing << binWith({});
    QTest::newRow("ZEMLO_DIR empty")
            << ZemloDir::Empty << unlimited << binWith({}) << threeMissing << binWith({});
    QTest::newRow("bin missing, not created")
            << ZemloDir::Set << unlimited << Tree() << QStringList(3, fileErrorTitle) << Tree();

    // The new scripts do not fit under the limit. Short earlier ones go
    // back whole; of longer ones, the bytes past the limit were never
    // overwritten, and of the others nothing is lost.
    const Tree shortEarlier = binWith({{"download-mega32.bat", "rem earlier mega32\r\n"},
                                       {"download-mega128.bat", "rem earlier mega128\r\n"},
                                       {"download-can128.bat", "rem earlier can128\r\n"}});
    const Tree longEarlier = binWith(ExpectedScripts::parallel()); // 257 to 263 bytes
    const QStringList threeNotWritten(3, fileErrorTitle);
    QTest::newRow("file size limit, short earlier scripts put back")
            << ZemloDir::Set << 200 << shortEarlier << threeNotWritten << shortEarlier;
    QTest::newRow("file size limit, long earlier scripts kept")
            << ZemloDir::Set << 200 << longEarlier << threeNotWritten << longEarlier;
    QTest::newRow("file size limit 0, earlier scripts kept")
            << ZemloDir::Set << 0 << longEarlier << threeNotWritten << longEarlier;

    // A directory in the way stops root as well as anyone.
    Scripts others = ExpectedScripts::usb(1);
    others.remove("download-mega128.bat");
    Tree blocked = binWith({});
    blocked.insert("bin/download-mega128.bat", directoryMark);
    Tree blockedAfter = binWith(others);
    blockedAfter.insert("bin/download-mega128.bat", directoryMark);
    QTest::newRow("one script blocked, the others written")
            << ZemloDir::Set << unlimited << blocked << QStringList{fileErrorTitle} << blockedAfter;
}

void WholeProgram::reportsEachFailureInTurn()
{
    QFETCH(ZemloDir, zemloDir);
    QFETCH(int, fileSizeLimit);
    QFETCH(Tree, before);
    QFETCH(QStringList, boxes);
    QFETCH(Tree, after);

    QVERIFY(DirectoryTree::make(zemlo->path(), before));
    CHECKED(startTool(zemloDir, {{}, fileSizeLimit}));
    xcb_window_t dialog = 0;
    CHECKED(waitForWindow(dialogTitle, &dialog));
    CHECKED(perform("key Return", dialog));

    for (const QString &title : boxes) {
        // Each box is a window of its own, shown only once the one before is gone.
        xcb_window_t box = 0;
        CHECKED(waitForWindow(title, &box));
        QByteArray visible;
        CHECKED(xdotool({"search", "--onlyvisible", "--name", titlePattern(dialogTitle)}, &visible));
        QCOMPARE(visible.trimmed().toUInt(), dialog);
        CHECKED(perform("key Return", box));
    }
    CHECKED(expectCleanExit());
    compareTree(after);
}

void WholeProgram::showsItsIconOnTheWindow()
{
    const QImage shipped = QImage(VORLANE_ICON_FILE).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shipped.size(), QSize(48, 48));

    CHECKED(startTool(ZemloDir::Set));
    xcb_window_t dialog = 0;
    CHECKED(waitForWindow(dialogTitle, &dialog));

    // Icons one after another: width, height, then the ARGB pixels row by row.
    const QList<quint32> icons = cardinals(dialog, atom("_NET_WM_ICON"));
    QImage shown;
    for (qsizetype at = 0; at + 2 <= icons.size();) {
        const qsizetype width = icons.at(at), height = icons.at(at + 1);
        QVERIFY(at + 2 + width * height <= icons.size());
        if (width == 48 && height == 48)
            shown = QImage(reinterpret_cast<const uchar *>(icons.constData() + at + 2), 48, 48,
                           QImage::Format_ARGB32)
                            .copy();
        at += 2 + width * height;
    }
    QVERIFY2(!shown.isNull(), "no 48x48 image in _NET_WM_ICON");
    QCOMPARE(shown, shipped);

    CHECKED(perform("key Escape", dialog));
    CHECKED(expectCleanExit());
}

// Launched with its log going nowhere, as from a launcher whose log reader
// has gone: a log line that cannot go out is lost, and the tool goes on.
void WholeProgram::outlivesItsLogReader()
{
    QVERIFY(DirectoryTree::make(zemlo->path(), binWith({})));
    Launch launch;
    launch.logIntoClosedPipe = true;
    CHECKED(startTool(ZemloDir::Set, launch));
    xcb_window_t dialog = 0;
    CHECKED(waitForWindow(dialogTitle, &dialog));
    CHECKED(perform("key Return", dialog));
    CHECKED(expectCleanExit());
    compareTree(binWith(ExpectedScripts::usb(1)));
}

QTEST_GUILESS_MAIN(WholeProgram)
#include "tst_wholeprogram.moc"
