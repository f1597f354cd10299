/*
 * Polls every 5 ms for a visible modal QMessageBox. For each new box it records the title, text,
 * buttons, default button, modality and parent, lets onBox react while the box is still open, then
 * clicks its OK button.
 */
#include "messageboxwatcher.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QTest>

MessageBoxWatcher::MessageBoxWatcher()
{
    connect(&timer, &QTimer::timeout, this, &MessageBoxWatcher::poll);
    timer.start(5);
}

void MessageBoxWatcher::poll()
{
    // Comparing with lastSeen records each box once, even though it stays active across several
    // polls. Because lastSeen is a QPointer, it becomes null once that box is deleted.
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || box == lastSeen || !box->isVisible())
        return;
    lastSeen = box;
    const Box seen{box->windowTitle(),
                   box->text(),
                   box->textFormat(),
                   box->icon(),
                   box->standardButtons(),
                   box->standardButton(box->defaultButton()),
                   box->windowModality(),
                   box->parentWidget()};
    boxes.append(seen);
    if (onBox)
        onBox(seen);
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
}
