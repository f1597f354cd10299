#ifndef CHOSERDIALOG_H
#define CHOSERDIALOG_H

#include "ui_choserdialog.h"

#include <QDialog>

enum class DownloadType;
struct DownloadTarget;

// Lets the user pick the download type and port, and on OK rewrites the three
// download scripts in ZEMLO_DIR's bin directory.
class ChoserDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ChoserDialog(QWidget *parent = nullptr);

    // Each writes one script; a failure is shown in a message box on this dialog.
    void writeParallelCan128(int lptPort);
    void writeParallelMega128(int lptPort);
    void writeParallelMega32(int lptPort);
    void writeUsbCan128(int comPort);
    void writeUsbMega128(int comPort);
    void writeUsbMega32(int comPort);

public slots:
    // Writes the chosen type's scripts and ends the run, leaving the dialog on
    // screen until the event loop is gone.
    void accept() override;

private:
    void writeDownloadScript(DownloadType type, const DownloadTarget &target, int port);

    Ui_ChoserDialog ui;
};

#endif // CHOSERDIALOG_H
