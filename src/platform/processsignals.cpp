// Signals whose default would kill the tool for a failure it reports itself:
// a write past a file-size limit (a shell's ulimit -f) raises SIGXFSZ, and a
// write into a pipe nobody reads any more (a FIFO in a script's place, or a
// launcher's closed log pipe on stderr) raises SIGPIPE. Ignored, such writes
// fail with EFBIG or EPIPE instead, and are undone and reported like one on a
// full disk; a log line that cannot go out is simply lost. Windows has
// neither signal.

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <csignal>

namespace {

void ignoreWriteFailureSignals()
{
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(ignoreWriteFailureSignals)
#endif
