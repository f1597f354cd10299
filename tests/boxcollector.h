#ifndef BOXCOLLECTOR_H
#define BOXCOLLECTOR_H

#include "messageboxwatcher.h"

#include <QTest>

#include <memory>
#include <utility>

// For a test class: every message box a test function brings up, kept until
// the function takes it. Start in init(), check in cleanup().
class BoxCollector
{
protected:
    void startCollecting() { boxes = std::make_unique<MessageBoxWatcher>(); }
    // A box no test asked for is a failure nobody looked at.
    void verifyNoBoxLeft() { QVERIFY(std::exchange(boxes, nullptr)->boxes.isEmpty()); }
    QList<MessageBoxWatcher::Box> takeBoxes() { return std::exchange(boxes->boxes, {}); }

    std::unique_ptr<MessageBoxWatcher> boxes;
};

#endif // BOXCOLLECTOR_H
