// Shows the dialog as the tool starts it (USB, COM 1), clicks OK, clicks away
// every box that follows and prints each as "title<TAB>text" on a line of its
// own. Lets a test confirm in a process of its own, set up like the tool's:
// as another user, or with limits that should not bind the test itself.

#include "choserdialog.h"
#include "messageboxwatcher.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    MessageBoxWatcher watcher;
    ChoserDialog dialog;
    dialog.show();
    auto *buttonBox = dialog.findChild<QDialogButtonBox *>("buttonBox");
    if (!buttonBox || !QTest::qWaitForWindowExposed(&dialog))
        return 2;
    QTest::mouseClick(buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);

    for (const MessageBoxWatcher::Box &box : std::as_const(watcher.boxes))
        std::printf("%s\t%s\n", qPrintable(box.title), qPrintable(box.text));
    return 0;
}
