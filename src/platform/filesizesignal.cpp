// Under a file-size limit (a shell's ulimit -f) the system would kill the tool
// with SIGXFSZ half-way through a script. Ignored, the write fails instead
// and is undone and reported like one on a full disk. Windows has no such
// signal.

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <csignal>

namespace {

void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(ignoreFileSizeSignal)
#endif
