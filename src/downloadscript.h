#ifndef DOWNLOADSCRIPT_H
#define DOWNLOADSCRIPT_H

#include <QByteArray>

// How the programmer reaches the board: stk200 on a parallel port or avr910 on a COM port.
enum class DownloadType { Parallel, Usb };

// One microcontroller with its script in ZEMLO_DIR and its avrdude part id.
struct DownloadTarget
{
    const char *scriptPathInZemloDir; // appended to ZEMLO_DIR as it stands
    const char *partId;
    const char *parallelHeader;
    const char *usbHeader;

    static const DownloadTarget can128;
    static const DownloadTarget mega128;
    static const DownloadTarget mega32;
};

// The whole batch file, CR LF line ends included. The parallel scripts name
// no port, so comPort only counts for USB.
QByteArray downloadScript(DownloadType type, const DownloadTarget &target, int comPort);

#endif // DOWNLOADSCRIPT_H
