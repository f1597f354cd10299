#include "downloadscript.h"

#include <QByteArrayList>

// The header lines are kept exactly as installed scripts have always had
// them, odd spacing and missing dots included.
const DownloadTarget DownloadTarget::can128 = {
    "\\bin\\download-can128.bat", "c128",
    ":: download-can128bat  for parallel download",
    ":: download-can128.bat  for USB download",
};

const DownloadTarget DownloadTarget::mega128 = {
    "\\bin\\download-mega128.bat", "atmega128",
    ":: download-mega128bat  for parallel download",
    ":: download-mega128.bat  for USB download",
};

const DownloadTarget DownloadTarget::mega32 = {
    "\\bin\\download-mega32.bat", "atmega32",
    ":: download-mega32.bat  for parallel download",
    ":: download-mega32.bat  for USB download",
};

QByteArray downloadScript(DownloadType type, const DownloadTarget &target, int comPort)
{
    // %~1 drops the quotes a caller puts around a program name with blanks;
    // with %1 they would end up doubled inside "%TARGET%.bin".
    const QByteArrayList lines = {
        type == DownloadType::Usb ? target.usbHeader : target.parallelHeader,
        "",
        ":: This file is written by the the zemlo vorlane tool",
        ":: Please do not alter the command line",
        "",
        "@echo off",
        "set TARGET=%~1",
        QByteArray("set CONTROLLER=") + target.partId,
        "",
        type == DownloadType::Usb
            ? "avrdude -p %CONTROLLER% -P COM" + QByteArray::number(comPort)
                  + " -b 115200 -c avr910 -e -U flash:w:\"%TARGET%.bin\""
            : QByteArray("avrdude -p %CONTROLLER% -c stk200 -U flash:w:\"%TARGET%.bin\""),
    };

    // Batch files want CR LF; written here so the bytes match on every platform.
    QByteArray script;
    for (const QByteArray &line : lines)
        script += line + "\r\n";
    return script;
}
