#include "choserdialog.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Never deleted: the dialog lives as long as the process.
    ChoserDialog *dialog = new ChoserDialog;
    dialog->show();
    return app.exec();
}
