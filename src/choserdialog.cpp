#include "choserdialog.h"

#include "downloadscript.h"
#include "platform/environmentpath.h"
#include "rewritefile.h"

#include <QMessageBox>

// Qt 6 no longer gives dialogs a context-help button by default; this
// tool's dialog has always had one.
static constexpr Qt::WindowFlags dialogWindowFlags = Qt::Dialog | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint;

// What QMessageBox::critical() shows, but with the text as plain text: that
// call guesses rich text, and a path holding markup would swallow the rest.
static void showCritical(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

ChoserDialog::ChoserDialog(QWidget *parent)
    : QDialog(parent, dialogWindowFlags)
{
    ui.setupUi(this);
}

void ChoserDialog::accept()
{
    // Deliberately not QDialog::accept(): the dialog is neither hidden nor
    // finished, it simply goes away with the event loop.
    if (ui.usbButton->isChecked()) {
        writeUsbMega32(ui.comSpinBox->value());
        writeUsbMega128(ui.comSpinBox->value());
        writeUsbCan128(ui.comSpinBox->value());
    } else {
        writeParallelMega32(ui.lptSpinBox->value());
        writeParallelMega128(ui.lptSpinBox->value());
        writeParallelCan128(ui.lptSpinBox->value());
    }
    // Not quit(), which would first close the dialog and so reject it.
    QCoreApplication::exit(0);
}

void ChoserDialog::writeParallelCan128(int lptPort)
{
    writeDownloadScript(DownloadType::Parallel, DownloadTarget::can128, lptPort);
}

void ChoserDialog::writeParallelMega128(int lptPort)
{
    writeDownloadScript(DownloadType::Parallel, DownloadTarget::mega128, lptPort);
}

void ChoserDialog::writeParallelMega32(int lptPort)
{
    writeDownloadScript(DownloadType::Parallel, DownloadTarget::mega32, lptPort);
}

void ChoserDialog::writeUsbCan128(int comPort)
{
    writeDownloadScript(DownloadType::Usb, DownloadTarget::can128, comPort);
}

void ChoserDialog::writeUsbMega128(int comPort)
{
    writeDownloadScript(DownloadType::Usb, DownloadTarget::mega128, comPort);
}

void ChoserDialog::writeUsbMega32(int comPort)
{
    writeDownloadScript(DownloadType::Usb, DownloadTarget::mega32, comPort);
}

void ChoserDialog::writeDownloadScript(DownloadType type, const DownloadTarget &target, int port)
{
    // Read anew on every call.
    const EnvironmentPath zemloDir = EnvironmentPath::read("ZEMLO_DIR");
    if (zemloDir.text.isEmpty()) {
        showCritical(this, QStringLiteral("Environment variable missing!"),
                     QStringLiteral("The environment variable \"ZEMLO_DIR\" could not be found. "
                                    "Please check your installation or set it manually to your "
                                    "zemlo main directory!"));
        return;
    }

    // No separator is added or checked: the value is taken as it stands.
    const QString path = zemloDir.text + QLatin1String(target.scriptPathInZemloDir);
    // Where the text names a look-alike of the directory meant, nothing is
    // written, not even there.
    const RewriteResult result = zemloDir.exact
            ? rewriteFile(path, downloadScript(type, target, port))
            : RewriteResult::NotOpened;
    switch (result) {
    case RewriteResult::Rewritten:
        break;
    case RewriteResult::NotOpened:
        showCritical(this, QStringLiteral("File error!"),
                     QStringLiteral("The file ") + path
                             + QStringLiteral(" could not be opened for writing. Please check if "
                                              "you have permissions to do this!"));
        break;
    case RewriteResult::NotWritten:
        showCritical(this, QStringLiteral("File error!"),
                     QStringLiteral("The file ") + path + QStringLiteral(" could not be written."));
        break;
    }
}
