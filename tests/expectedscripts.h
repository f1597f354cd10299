/*
 * Holds the download scripts the dialog is expected to write into bin, keyed by file name, one set
 * per download type, so tests can compare the written bytes against a fixed copy. usb() fills in
 * the COM port, while parallel() takes no argument because its command line names no port. Every
 * line ends in CR LF. Within a type, the scripts differ only in the name in the header and in the
 * CONTROLLER value.
 */
#ifndef EXPECTEDSCRIPTS_H
#define EXPECTEDSCRIPTS_H

// The download scripts as zemlo installations expect them, byte for byte,
// written out here apart from the code that produces them. The headers'
// spacing and missing dots are as installed scripts have always had them.

#include <QByteArray>
#include <QMap>
#include <QString>

namespace ExpectedScripts {

// Script file name in bin -> its bytes.
using Scripts = QMap<QString, QByteArray>;

// Builds the three USB scripts with a <n> placeholder where the port goes, then replaces it with
// the port in decimal, so comPort 5 gives " -P COM5 ". The port is not range-checked here: 0 gives
// COM0, and a negative number keeps its minus sign.
inline Scripts usb(int comPort)
{
    Scripts scripts = {
        {"download-mega32.bat",
         ":: download-mega32.bat  for USB download\r\n"
         "\r\n"
         ":: This file is written by the the zemlo vorlane tool\r\n"
         ":: Please do not alter the command line\r\n"
         "\r\n"
         "@echo off\r\n"
         "set TARGET=%~1\r\n"
         "set CONTROLLER=atmega32\r\n"
         "\r\n"
         "avrdude -p %CONTROLLER% -P COM<n> -b 115200 -c avr910 -e -U flash:w:\"%TARGET%.bin\"\r\n"},
        {"download-mega128.bat",
         ":: download-mega128.bat  for USB download\r\n"
         "\r\n"
         ":: This file is written by the the zemlo vorlane tool\r\n"
         ":: Please do not alter the command line\r\n"
         "\r\n"
         "@echo off\r\n"
         "set TARGET=%~1\r\n"
         "set CONTROLLER=atmega128\r\n"
         "\r\n"
         "avrdude -p %CONTROLLER% -P COM<n> -b 115200 -c avr910 -e -U flash:w:\"%TARGET%.bin\"\r\n"},
        {"download-can128.bat",
         ":: download-can128.bat  for USB download\r\n"
         "\r\n"
         ":: This file is written by the the zemlo vorlane tool\r\n"
         ":: Please do not alter the command line\r\n"
         "\r\n"
         "@echo off\r\n"
         "set TARGET=%~1\r\n"
         "set CONTROLLER=c128\r\n"
         "\r\n"
         "avrdude -p %CONTROLLER% -P COM<n> -b 115200 -c avr910 -e -U flash:w:\"%TARGET%.bin\"\r\n"},
    };
    // Iterating by reference edits the map's values in place. Each script holds <n> exactly once,
    // in its command line, so one replace per script is enough.
    for (QByteArray &script : scripts)
        script.replace("<n>", QByteArray::number(comPort));
    return scripts;
}

// The parallel command has no -P, no baud rate and no -e, so nothing is substituted. The header
// lines are kept exactly as listed, including their differing spelling of the file name.
inline Scripts parallel()
{
    return {
        {"download-mega32.bat",
         ":: download-mega32.bat  for parallel download\r\n"
         "\r\n"
         ":: This file is written by the the zemlo vorlane tool\r\n"
         ":: Please do not alter the command line\r\n"
         "\r\n"
         "@echo off\r\n"
         "set TARGET=%~1\r\n"
         "set CONTROLLER=atmega32\r\n"
         "\r\n"
         "avrdude -p %CONTROLLER% -c stk200 -U flash:w:\"%TARGET%.bin\"\r\n"},
        {"download-mega128.bat",
         ":: download-mega128bat  for parallel download\r\n"
         "\r\n"
         ":: This file is written by the the zemlo vorlane tool\r\n"
         ":: Please do not alter the command line\r\n"
         "\r\n"
         "@echo off\r\n"
         "set TARGET=%~1\r\n"
         "set CONTROLLER=atmega128\r\n"
         "\r\n"
         "avrdude -p %CONTROLLER% -c stk200 -U flash:w:\"%TARGET%.bin\"\r\n"},
        {"download-can128.bat",
         ":: download-can128bat  for parallel download\r\n"
         "\r\n"
         ":: This file is written by the the zemlo vorlane tool\r\n"
         ":: Please do not alter the command line\r\n"
         "\r\n"
         "@echo off\r\n"
         "set TARGET=%~1\r\n"
         "set CONTROLLER=c128\r\n"
         "\r\n"
         "avrdude -p %CONTROLLER% -c stk200 -U flash:w:\"%TARGET%.bin\"\r\n"},
    };
}

} // namespace ExpectedScripts

#endif // EXPECTEDSCRIPTS_H
