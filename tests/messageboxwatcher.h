#ifndef MESSAGEBOXWATCHER_H
#define MESSAGEBOXWATCHER_H

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

// Reads every message box that becomes the active modal window and closes it
// with a click on OK, so that no test waits on a box.
class MessageBoxWatcher : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        Qt::TextFormat textFormat;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton; // what Return and Enter press
        Qt::WindowModality modality;
        QWidget *parent;
    };

    MessageBoxWatcher();

    QList<Box> boxes;
    // Runs while the box is still open, before it is dismissed.
    std::function<void(const Box &)> onBox;

private:
    void poll();

    QPointer<QMessageBox> lastSeen;
    QTimer timer;
};

#endif // MESSAGEBOXWATCHER_H
