// The selection dialog as the user meets it: its form, its enabling rules,
// the ways a run ends, and what OK has written.

#include "boxcollector.h"
#include "choserdialog.h"
#include "directorytree.h"
#include "expectedscripts.h"
#include "messagetexts.h"
#include "zemlodir.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#ifdef Q_OS_LINUX
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The form's widgets, looked up by the object names the form gives them.
struct Form
{
    // Each lookup searches all descendants by object name and class. The struct owns none of these
    // widgets and must not outlive the dialog.
    explicit Form(QDialog &dialog)
        : parallelButton(dialog.findChild<QRadioButton *>("parallelButton")),
          usbButton(dialog.findChild<QRadioButton *>("usbButton")),
          lptLabel(dialog.findChild<QLabel *>("lptLabel")),
          comLabel(dialog.findChild<QLabel *>("comLabel")),
          lptSpinBox(dialog.findChild<QSpinBox *>("lptSpinBox")),
          comSpinBox(dialog.findChild<QSpinBox *>("comSpinBox")),
          buttonBox(dialog.findChild<QDialogButtonBox *>("buttonBox"))
    {
    }

    QPushButton *ok() const { return buttonBox->button(QDialogButtonBox::Ok); }
    QPushButton *cancel() const { return buttonBox->button(QDialogButtonBox::Cancel); }
    // A port field counts as enabled only if both its label and its spin box are enabled. Tests
    // that need to know about each part check them separately.
    bool parallelFieldsEnabled() const { return lptLabel->isEnabled() && lptSpinBox->isEnabled(); }
    bool usbFieldsEnabled() const { return comLabel->isEnabled() && comSpinBox->isEnabled(); }

    QRadioButton *parallelButton;
    QRadioButton *usbButton;
    QLabel *lptLabel;
    QLabel *comLabel;
    QSpinBox *lptSpinBox;
    QSpinBox *comSpinBox;
    QDialogButtonBox *buttonBox;
};

// Shouts every text of the dialog's translation context.
class ShoutingTranslator : public QTranslator
{
public:
    // Returning a null string for any other context means no translation, so only ChoserDialog's
    // texts change. For example, "Parallel" becomes "PARALLEL" and "USB" stays as it is.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        return qstrcmp(context, "ChoserDialog") == 0 ? QString::fromUtf8(sourceText).toUpper() : QString();
    }
    // Reports itself as holding translations, since it loads no file.
    bool isEmpty() const override { return false; }
};

// Key clicks and arrow-key moves need the dialog to be the active window. A failed QVERIFY here
// returns from this helper only, and the calling test carries on.
void showAndActivate(QDialog &dialog)
{
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
}

// The File error! texts of a confirmation on which no script can be opened,
// in the order the scripts are written.
QStringList notOpenedTexts(const QString &zemloDir)
{
    QStringList texts;
    // Backslashes are used on every platform, because the expected text has to match the tool's
    // own path string, not a native path.
    for (const char *script : {"download-mega32.bat", "download-mega128.bat", "download-can128.bat"})
        texts << MessageTexts::notOpenedText(zemloDir + "\\bin\\" + script);
    return texts;
}

// Runs the application's event loop as the tool does, with `act` done from
// inside it, and gives the loop's result.
int runEventLoop(const std::function<void()> &act)
{
    // Queuing act with a zero timer lets exec() start first. act and everything it triggers then
    // run inside a real loop, which the dialog can end by quitting it.
    QTimer::singleShot(0, act);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the dialog never ends the loop, the watchdog ends it after 10 s with -99. The exit-code
    // checks then fail instead of the test hanging.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    watchdog.start(10000);
    // Both timers live only for this call. The watchdog is destroyed on return, so it cannot cut
    // short a later loop.
    return QApplication::exec();
}

} // namespace

// Privately inherits BoxCollector, whose boxes watcher and takeBoxes() the tests use to read the
// message boxes the dialog shows.
class ChoserDialogTest : public QObject, private BoxCollector
{
    Q_OBJECT

private slots:
    void init()
    {
        // Clearing ZEMLO_DIR before each test means a test without a ZemloDir sees the variable
        // missing. It also stops a value set by one test, as zemloDirThatDoesNotDecodeIsRefused
        // does, from reaching the next.
        qunsetenv("ZEMLO_DIR");
        startCollecting();
    }
    // A box no test asked for means a writer ran when it should not have.
    void cleanup() { verifyNoBoxLeft(); }

    void initialState();
    void gridPlacesItems_data();
    void gridPlacesItems();
    void choosingTypeEnablesItsPort_data();
    void choosingTypeEnablesItsPort();
    void portRangesClamp_data();
    void portRangesClamp();
    void portsSurviveSwitchingType();
    void textsAreTranslatedOnceOnly();
    void resizingMovesNothing();
    void tabVisitsControlsInOrder_data();
    void tabVisitsControlsInOrder();

    // These tests pin the class's meta data and window set-up rather than its form.
    void metaObjectAddsOnlyAccept();
    void castsByExactClassName_data();
    void castsByExactClassName();
    void windowHasCloseAndHelpButtonsOnly();
    void destroyingDialogDeletesItsWidgets();

    // These tests pin how a run ends and what it leaves on disk.
    void cancellingEndsRunWithoutWriting_data();
    void cancellingEndsRunWithoutWriting();

    void okWritesChosenTypeAndQuits_data();
    void okWritesChosenTypeAndQuits();
    void writersRunInOrderEvenWhenAllFail_data();
    void writersRunInOrderEvenWhenAllFail();
    void oneBlockedScriptLeavesOthersWritten();
    void zemloDirThatDoesNotDecodeIsRefused();
    void portIsReadAgainForEachScript();
    void okNeitherHidesNorFinishesDialog();
};

void ChoserDialogTest::initialState()
{
    ChoserDialog dialog;
    const Form form(dialog);

    QCOMPARE(dialog.objectName(), "ChoserDialog");
    QCOMPARE(dialog.windowTitle(), "zemlo vorlane 1.0");
    QCOMPARE(dialog.size(), QSize(341, 340));
    QCOMPARE(dialog.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(dialog.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QVERIFY(dialog.windowIcon().isNull());
    QVERIFY(!dialog.testAttribute(Qt::WA_SetWindowIcon));

    QCOMPARE(dialog.findChild<QGroupBox *>("groupBox")->title(), "download selection");
    QCOMPARE(form.parallelButton->text(), "Parallel");
    QCOMPARE(form.usbButton->text(), "USB");
    QCOMPARE(form.lptLabel->text(), "LPT");
    QCOMPARE(form.comLabel->text(), "COM");
    auto *label = dialog.findChild<QLabel *>("label");
    QCOMPARE(label->text(), "Please select download type and port:");
    QCOMPARE(label->font().pointSize(), 10);
    QVERIFY(label->font().bold());

    QVERIFY(form.usbButton->isChecked());
    QVERIFY(!form.parallelButton->isChecked());
    QVERIFY(form.usbFieldsEnabled());
    QVERIFY(!form.lptLabel->isEnabled());
    QVERIFY(!form.lptSpinBox->isEnabled());
    QCOMPARE(form.lptSpinBox->value(), 1);
    QCOMPARE(form.comSpinBox->value(), 1);
    QCOMPARE(form.lptLabel->buddy(), form.lptSpinBox);
    QCOMPARE(form.comLabel->buddy(), form.comSpinBox);
    QCOMPARE(form.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // The fixed column that holds the group box and the buttons.
    auto *column = dialog.findChild<QWidget *>("verticalLayout");
    QCOMPARE(column->parentWidget(), &dialog);
    // The column sits at fixed coordinates in the dialog. That is why resizingMovesNothing expects
    // the same rectangles after a resize.
    QCOMPARE(column->geometry(), QRect(10, 10, 321, 321));
    auto *grid = dialog.findChild<QWidget *>("gridLayout");
    QCOMPARE(grid->parentWidget(), dialog.findChild<QGroupBox *>("groupBox"));
    QCOMPARE(grid->geometry(), QRect(20, 30, 391, 241));
}

void ChoserDialogTest::gridPlacesItems_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("columnSpan");
    QTest::addColumn<QString>("widget"); // empty for a spacer
    QTest::addColumn<QSize>("spacerSize");
    QTest::addColumn<QSizePolicy::Policy>("spacerHorizontal");
    QTest::addColumn<QSizePolicy::Policy>("spacerVertical");

    // Widget rows get a null size and Fixed policies. Those three columns are fetched only for
    // spacer rows, so these values are never compared.
    const auto widget = [](const char *tag, int row, int column, int span, const char *name) {
        QTest::newRow(tag) << row << column << span << QString(name) << QSize()
                           << QSizePolicy::Fixed << QSizePolicy::Fixed;
    };
    const auto spacer = [](const char *tag, int row, int column, QSize size,
                           QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical) {
        QTest::newRow(tag) << row << column << 1 << QString() << size << horizontal << vertical;
    };
    widget("label", 0, 0, 5, "label");
    widget("parallelButton", 2, 0, 1, "parallelButton");
    widget("lptLabel", 2, 2, 1, "lptLabel");
    widget("lptSpinBox", 2, 3, 1, "lptSpinBox");
    widget("usbButton", 4, 0, 1, "usbButton");
    widget("comLabel", 4, 2, 1, "comLabel");
    widget("comSpinBox", 4, 3, 1, "comSpinBox");
    // Columns 1 and 4 hold horizontal spacers beside the radio buttons and port fields. Rows 1, 3
    // and 5 each hold a single vertical spacer between the label and the two button rows.
    spacer("spacerItem", 2, 1, {40, 20}, QSizePolicy::Maximum, QSizePolicy::Minimum);
    spacer("spacerItem1", 4, 1, {40, 20}, QSizePolicy::Maximum, QSizePolicy::Minimum);
    spacer("spacerItem2", 2, 4, {40, 20}, QSizePolicy::Expanding, QSizePolicy::Minimum);
    spacer("spacerItem3", 4, 4, {40, 20}, QSizePolicy::Expanding, QSizePolicy::Minimum);
    spacer("spacerItem4", 5, 2, {20, 40}, QSizePolicy::Minimum, QSizePolicy::Expanding);
    spacer("spacerItem5", 1, 1, {20, 40}, QSizePolicy::Minimum, QSizePolicy::Maximum);
    spacer("spacerItem6", 3, 1, {20, 20}, QSizePolicy::Minimum, QSizePolicy::Maximum);
}

void ChoserDialogTest::gridPlacesItems()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, columnSpan);
    QFETCH(QString, widget);

    ChoserDialog dialog;
    // The grid sits on a plain widget named gridLayout, while the QGridLayout itself is named
    // gridLayout1. The test checks both names.
    auto *grid = qobject_cast<QGridLayout *>(dialog.findChild<QWidget *>("gridLayout")->layout());
    QVERIFY(grid);
    QCOMPARE(grid->objectName(), "gridLayout1");
    QCOMPARE(grid->rowCount(), 6);
    QCOMPARE(grid->columnCount(), 5);
    QCOMPARE(grid->horizontalSpacing(), 6);
    QCOMPARE(grid->contentsMargins(), QMargins());

    QLayoutItem *item = grid->itemAtPosition(row, column);
    QVERIFY(item);
    int foundRow, foundColumn, rowSpan, foundColumnSpan;
    // itemAtPosition also finds an item that only covers the cell through a span, so
    // getItemPosition confirms the span. For example, the label starts at column 0 and reports
    // span 5.
    grid->getItemPosition(grid->indexOf(item), &foundRow, &foundColumn, &rowSpan, &foundColumnSpan);
    QCOMPARE(rowSpan, 1);
    QCOMPARE(foundColumnSpan, columnSpan);

    if (!widget.isEmpty()) {
        QVERIFY(item->widget());
        QCOMPARE(item->widget()->objectName(), widget);
        return;
    }
    QFETCH(QSize, spacerSize);
    QFETCH(QSizePolicy::Policy, spacerHorizontal);
    QFETCH(QSizePolicy::Policy, spacerVertical);
    QSpacerItem *spacer = item->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), spacerSize);
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), spacerHorizontal);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), spacerVertical);
}

void ChoserDialogTest::choosingTypeEnablesItsPort_data()
{
    // Each step is a user action; the last one decides which port is editable.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("parallelChosen");

    // Each step reads "action target" and is split on its space in the test. "click usb" on the
    // already checked USB button must leave it checked.
    QTest::newRow("click Parallel") << QStringList{"click parallel"} << true;
    QTest::newRow("click Parallel, then USB") << QStringList{"click parallel", "click usb"} << false;
    QTest::newRow("click the checked USB again") << QStringList{"click usb"} << false;
    QTest::newRow("click the checked Parallel again")
            << QStringList{"click parallel", "click parallel"} << true;
    QTest::newRow("Space on Parallel") << QStringList{"space parallel"} << true;
    // Up from USB moves focus and the check to the previous auto-exclusive radio button, Parallel,
    // as Qt's radio buttons do with arrow keys.
    QTest::newRow("Up from USB") << QStringList{"up usb"} << true;
    QTest::newRow("Up from USB, Down back") << QStringList{"up usb", "down parallel"} << false;
}

void ChoserDialogTest::choosingTypeEnablesItsPort()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, parallelChosen);

    ChoserDialog dialog;
    showAndActivate(dialog);
    const Form form(dialog);

    for (const QString &step : steps) {
        const QStringList words = step.split(' ');
        // Any target but "usb" means Parallel, and any action other than click, space or up means
        // Down.
        QRadioButton *button = words[1] == "usb" ? form.usbButton : form.parallelButton;
        if (words[0] == "click") {
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            // Arrow-key moves start from the focused radio button, so the button gets focus before
            // its key is sent.
            button->setFocus(Qt::TabFocusReason);
            const Qt::Key key = words[0] == "space" ? Qt::Key_Space
                    : words[0] == "up"              ? Qt::Key_Up
                                                    : Qt::Key_Down;
            QTest::keyClick(button, key);
        }
    }

    QCOMPARE(form.parallelButton->isChecked(), parallelChosen);
    QCOMPARE(form.usbButton->isChecked(), !parallelChosen);
    QCOMPARE(form.parallelFieldsEnabled(), parallelChosen);
    QCOMPARE(form.usbFieldsEnabled(), !parallelChosen);
    // When a field is expected to be disabled, the pair check is false as soon as one part is
    // disabled. These lines also catch a label left enabled beside a disabled spin box.
    QVERIFY(!form.lptLabel->isEnabled() == !form.lptSpinBox->isEnabled());
    QVERIFY(!form.comLabel->isEnabled() == !form.comSpinBox->isEnabled());
    // After an arrow key, focus has to end on the button that now holds the check.
    if (steps.last().startsWith("up") || steps.last().startsWith("down"))
        QCOMPARE(QApplication::focusWidget(), parallelChosen ? form.parallelButton : form.usbButton);
}

void ChoserDialogTest::portRangesClamp_data()
{
    QTest::addColumn<QString>("spinBox");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("typed"); // after selecting the whole text
    // A negative count means that many Down presses.
    QTest::addColumn<int>("stepsUp");
    QTest::addColumn<int>("expected");

    // LPT ranges from 0 to 3 and COM from 0 to 99, so stepping past an end leaves the value there.
    // For example, COM starting at 98 with 3 Up presses gives 99.
    QTest::newRow("LPT steps up to 3 and stops") << "lpt" << 1 << "" << 5 << 3;
    QTest::newRow("LPT steps down to 0 and stops") << "lpt" << 1 << "" << -5 << 0;
    QTest::newRow("LPT takes a typed 2") << "lpt" << 1 << "2" << 0 << 2;
    QTest::newRow("LPT refuses a typed 4") << "lpt" << 1 << "4" << 0 << 1;
    QTest::newRow("LPT refuses a minus sign") << "lpt" << 1 << "-1" << 0 << 1;
    QTest::newRow("COM steps up to 99 and stops") << "com" << 98 << "" << 3 << 99;
    QTest::newRow("COM steps down to 0 and stops") << "com" << 1 << "" << -3 << 0;
    QTest::newRow("COM takes a typed 42") << "com" << 1 << "42" << 0 << 42;
    // Keystrokes the validator rejects are dropped one by one. "123" keeps 12 because 123 exceeds
    // 99, "-5" drops the minus and keeps 5, and LPT's "4" is refused, so the selected 1 stays.
    QTest::newRow("COM keeps two of three typed digits") << "com" << 1 << "123" << 0 << 12;
    QTest::newRow("COM refuses a minus sign") << "com" << 1 << "-5" << 0 << 5;
}

void ChoserDialogTest::portRangesClamp()
{
    QFETCH(QString, spinBox);
    QFETCH(int, start);
    QFETCH(QString, typed);
    QFETCH(int, stepsUp);
    QFETCH(int, expected);

    ChoserDialog dialog;
    showAndActivate(dialog);
    const Form form(dialog);
    // The LPT spin box is disabled until Parallel is chosen, and a disabled box takes no keys.
    if (spinBox == "lpt")
        QTest::mouseClick(form.parallelButton, Qt::LeftButton);
    QSpinBox *box = spinBox == "lpt" ? form.lptSpinBox : form.comSpinBox;
    box->setValue(start);
    box->setFocus(Qt::TabFocusReason);

    if (!typed.isEmpty()) {
        // Ctrl+A selects the whole text, so the typed digits replace it instead of being added to
        // it.
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, typed);
    }
    for (int i = 0; i < qAbs(stepsUp); ++i)
        QTest::keyClick(box, stepsUp > 0 ? Qt::Key_Up : Qt::Key_Down);

    QCOMPARE(box->value(), expected);
}

void ChoserDialogTest::portsSurviveSwitchingType()
{
    ChoserDialog dialog;
    showAndActivate(dialog);
    const Form form(dialog);

    form.comSpinBox->setValue(42);
    QTest::mouseClick(form.parallelButton, Qt::LeftButton);
    form.lptSpinBox->setValue(3);
    QTest::mouseClick(form.usbButton, Qt::LeftButton);
    // Each value is checked after its box was disabled and enabled again. COM is checked once more
    // at the end, while disabled.
    QCOMPARE(form.comSpinBox->value(), 42);
    QTest::mouseClick(form.parallelButton, Qt::LeftButton);

    QVERIFY(form.lptSpinBox->isEnabled());
    QCOMPARE(form.lptSpinBox->value(), 3);
    QCOMPARE(form.comSpinBox->value(), 42);
}

void ChoserDialogTest::textsAreTranslatedOnceOnly()
{
    // untranslated is built before the translator is installed and translated after it. The test
    // expects the earlier dialog to keep its English texts.
    ChoserDialog untranslated;
    ShoutingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    ChoserDialog translated;
    const Form form(translated);

    QCOMPARE(translated.windowTitle(), "ZEMLO VORLANE 1.0");
    QCOMPARE(translated.findChild<QGroupBox *>("groupBox")->title(), "DOWNLOAD SELECTION");
    QCOMPARE(form.parallelButton->text(), "PARALLEL");
    QCOMPARE(translated.findChild<QLabel *>("label")->text(), "PLEASE SELECT DOWNLOAD TYPE AND PORT:");

    // A dialog already open keeps its texts when the language changes.
    QCOMPARE(untranslated.windowTitle(), "zemlo vorlane 1.0");
    QCOMPARE(untranslated.findChild<QRadioButton *>("usbButton")->text(), "USB");

    // The message boxes' texts are fixed.
    translated.writeUsbMega32(1);
    // The translator is removed before any check can fail and return, so later tests never see
    // shouted texts.
    QCoreApplication::removeTranslator(&translator);
    const QList<MessageBoxWatcher::Box> shown = takeBoxes();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, MessageTexts::missingVariableTitle);
    QCOMPARE(shown[0].text, MessageTexts::missingVariableText);
}

void ChoserDialogTest::resizingMovesNothing()
{
    ChoserDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *column = dialog.findChild<QWidget *>("verticalLayout");
    auto *grid = dialog.findChild<QWidget *>("gridLayout");

    // 600 by 500 is larger than the form. processEvents lets the resize and any relayout happen
    // before the rectangles are read.
    dialog.resize(600, 500);
    QApplication::processEvents();

    QCOMPARE(column->geometry(), QRect(10, 10, 321, 321));
    QCOMPARE(grid->geometry(), QRect(20, 30, 391, 241));
}

void ChoserDialogTest::tabVisitsControlsInOrder_data()
{
    // Tab passes over the disabled port field and over the unchecked radio
    // button, which the arrow keys reach instead.
    QTest::addColumn<bool>("parallel");
    QTest::addColumn<QStringList>("visited");

    // Each list starts where focus is set and ends back at the chosen button, so the Tab chain
    // must wrap round from Cancel.
    QTest::newRow("USB") << false
                         << QStringList{"usbButton", "comSpinBox", "OK", "Cancel", "usbButton"};
    QTest::newRow("Parallel") << true
                              << QStringList{"parallelButton", "lptSpinBox", "OK", "Cancel",
                                             "parallelButton"};
}

void ChoserDialogTest::tabVisitsControlsInOrder()
{
    QFETCH(bool, parallel);
    QFETCH(QStringList, visited);

    ChoserDialog dialog;
    showAndActivate(dialog);
    const Form form(dialog);
    if (parallel)
        QTest::mouseClick(form.parallelButton, Qt::LeftButton);

    // The order behind it all, whatever is enabled.
    const QList<QWidget *> ordered = {form.parallelButton, form.lptSpinBox, form.usbButton,
                                      form.comSpinBox, form.ok()};
    // Walking nextInFocusChain once round from parallelButton and keeping only these five widgets
    // gives their relative order, whatever other widgets lie in the chain.
    QList<QWidget *> chain;
    QWidget *w = form.parallelButton;
    do {
        if (ordered.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != form.parallelButton);
    QCOMPARE(chain, ordered);

    // OK and Cancel are identified by comparing with the button box's own buttons, not by object
    // name.
    const auto nameOf = [&form](QWidget *w) {
        return w == form.ok() ? QString("OK") : w == form.cancel() ? QString("Cancel") : w->objectName();
    };
    dialog.findChild<QWidget *>(visited.first())->setFocus(Qt::TabFocusReason);
    for (qsizetype i = 1; i < visited.size(); ++i) {
        // Focus is read again after every Tab, so each key goes to wherever the previous one left
        // focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(nameOf(QApplication::focusWidget()), visited[i]);
    }
}

void ChoserDialogTest::metaObjectAddsOnlyAccept()
{
    ChoserDialog dialog;
    const QMetaObject *meta = dialog.metaObject();

    QCOMPARE(meta->className(), "ChoserDialog");
    QCOMPARE(meta->superClass(), &QDialog::staticMetaObject);
    // methodCount minus methodOffset counts only what ChoserDialog itself declares. The test
    // expects exactly one method, the public slot accept(), and no signals, properties, enums or
    // class info of its own.
    QCOMPARE(meta->methodCount() - meta->methodOffset(), 1);
    const QMetaMethod accept = meta->method(meta->methodOffset());
    QCOMPARE(accept.methodSignature(), "accept()");
    QCOMPARE(accept.methodType(), QMetaMethod::Slot);
    QCOMPARE(accept.access(), QMetaMethod::Public);
    QCOMPARE(accept.parameterCount(), 0);
    QCOMPARE(meta->indexOfSlot("accept()"), meta->methodOffset());
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
    QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
    QCOMPARE(meta->classInfoCount(), meta->classInfoOffset());

    // reject() by name is still the dialog's standard one.
    dialog.show();
    // invokeMethod resolves the name through the meta object. QDialog::reject hides the dialog and
    // records Rejected as the result, without needing an event loop.
    QVERIFY(QMetaObject::invokeMethod(&dialog, "reject"));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void ChoserDialogTest::castsByExactClassName_data()
{
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<bool>("found");

    for (const char *name : {"ChoserDialog", "QDialog", "QWidget", "QPaintDevice", "QObject"})
        QTest::newRow(name) << QByteArray(name) << true;
    QTest::newRow("other letter case") << QByteArray("choserdialog") << false;
    QTest::newRow("unrelated class") << QByteArray("QMessageBox") << false;
    // The generated qt_metacast returns null for a null name and compares names exactly, so letter
    // case matters. QPaintDevice is found because QWidget derives from it.
    QTest::newRow("null name") << QByteArray() << false;
}

void ChoserDialogTest::castsByExactClassName()
{
    QFETCH(QByteArray, className);
    QFETCH(bool, found);

    ChoserDialog dialog;
    const char *name = className.isNull() ? nullptr : className.constData();
    QCOMPARE(dialog.qt_metacast(name) != nullptr, found);
    // inherits() goes through the same lookup and must agree with it. It is only asked with a real
    // name.
    if (name)
        QCOMPARE(dialog.inherits(name), found);
}

void ChoserDialogTest::windowHasCloseAndHelpButtonsOnly()
{
    ChoserDialog dialog;
    const Qt::WindowFlags flags = dialog.windowFlags();

    QVERIFY(dialog.isWindow());
    QCOMPARE(dialog.windowType(), Qt::Dialog);
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowContextHelpButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(dialog.windowModality(), Qt::NonModal);
    // Without WA_DeleteOnClose, closing only hides the dialog. That lets the cancelling tests
    // inspect it after the window closes.
    QVERIFY(!dialog.testAttribute(Qt::WA_DeleteOnClose));
}

void ChoserDialogTest::destroyingDialogDeletesItsWidgets()
{
    // The dialog is allocated on the heap so the test chooses when it is deleted. Each QPointer
    // turns null as its child is destroyed.
    auto *dialog = new ChoserDialog;
    const QList<QPointer<QObject>> children = [dialog] {
        QList<QPointer<QObject>> found;
        for (QObject *child : dialog->findChildren<QObject *>())
            found << child;
        return found;
    }();
    // Requiring at least 12 children stops an empty list from letting the loop below pass without
    // checking anything.
    QVERIFY(children.size() >= 12);

    delete dialog;
    for (const QPointer<QObject> &child : children)
        QVERIFY(child.isNull());
}

void ChoserDialogTest::cancellingEndsRunWithoutWriting_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel clicked") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("window closed") << "close";
}

void ChoserDialogTest::cancellingEndsRunWithoutWriting()
{
    QFETCH(QString, how);
    ZemloDir zemlo;
    const DirectoryTree::Tree before = zemlo.entries();

    ChoserDialog dialog;
    showAndActivate(dialog);
    const Form form(dialog);
    QSignalSpy rejected(&dialog, &QDialog::rejected);

    // A close request from the window system reaches QDialog's closeEvent, which rejects the
    // dialog just as Cancel and Escape do.
    const int exitCode = runEventLoop([&] {
        if (how == "cancel")
            QTest::mouseClick(form.cancel(), Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.windowHandle()->close(); // the window system's close request
    });

    // An exit code of 0 rather than the watchdog's -99 shows that the dialog itself ended the
    // loop.
    QCOMPARE(exitCode, 0);
    QCOMPARE(rejected.size(), 1);
    QVERIFY(!dialog.isVisible());
    // Comparing whole trees catches any file created, changed or removed, not just the three
    // scripts.
    QCOMPARE(zemlo.entries(), before);
}

void ChoserDialogTest::okWritesChosenTypeAndQuits_data()
{
    QTest::addColumn<bool>("usbChecked");
    QTest::addColumn<bool>("parallelChecked");
    QTest::addColumn<QByteArray>("expectedCommand");
    QTest::addColumn<QByteArray>("expectedMega32Header");

    // COM5 matches the value the test sets. The parallel command names no port, so the LPT value 2
    // set below appears nowhere.
    const QByteArray usbCommand =
            "avrdude -p %CONTROLLER% -P COM5 -b 115200 -c avr910 -e -U flash:w:\"%TARGET%.bin\"\r\n";
    const QByteArray parallelCommand =
            "avrdude -p %CONTROLLER% -c stk200 -U flash:w:\"%TARGET%.bin\"\r\n";
    const QByteArray usbHeader = ":: download-mega32.bat  for USB download\r\n";
    const QByteArray parallelHeader = ":: download-mega32.bat  for parallel download\r\n";

    // Only the USB button decides; Parallel's own state is never asked.
    QTest::newRow("USB") << true << false << usbCommand << usbHeader;
    QTest::newRow("Parallel") << false << true << parallelCommand << parallelHeader;
    QTest::newRow("neither checked") << false << false << parallelCommand << parallelHeader;
    QTest::newRow("both checked") << true << true << usbCommand << usbHeader;
}

void ChoserDialogTest::okWritesChosenTypeAndQuits()
{
    QFETCH(bool, usbChecked);
    QFETCH(bool, parallelChecked);
    QFETCH(QByteArray, expectedCommand);
    QFETCH(QByteArray, expectedMega32Header);
    ZemloDir zemlo;

    ChoserDialog dialog;
    showAndActivate(dialog);
    const Form form(dialog);
    form.comSpinBox->setValue(5);
    form.lptSpinBox->setValue(2);
    // Turning off auto-exclusivity lets the test check both buttons or neither, states a user
    // cannot reach.
    form.usbButton->setAutoExclusive(false);
    form.parallelButton->setAutoExclusive(false);
    form.usbButton->setChecked(usbChecked);
    form.parallelButton->setChecked(parallelChecked);

    const int exitCode = runEventLoop([&] { QTest::mouseClick(form.ok(), Qt::LeftButton); });

    QCOMPARE(exitCode, 0);
    // Every script must end with an empty line followed by the command. Only mega32's header is
    // checked, as it is enough to tell the download type apart.
    for (const char *name : {"download-mega32.bat", "download-mega128.bat", "download-can128.bat"})
        QVERIFY2(zemlo.scriptBytes(name).endsWith("\r\n\r\n" + expectedCommand), name);
    QVERIFY(zemlo.scriptBytes("download-mega32.bat").startsWith(expectedMega32Header));
    QCOMPARE(zemlo.entries().size(), 4); // bin and its three scripts
}

void ChoserDialogTest::writersRunInOrderEvenWhenAllFail_data()
{
    QTest::addColumn<bool>("usb");
    QTest::newRow("USB") << true;
    QTest::newRow("Parallel") << false;
}

void ChoserDialogTest::writersRunInOrderEvenWhenAllFail()
{
    QFETCH(bool, usb);
    ZemloDir zemlo;
    // Removing bin makes every open for writing fail. Each of the three writers must still run and
    // show its own box.
    QVERIFY(QDir(zemlo.path()).rmdir("bin"));

    ChoserDialog dialog;
    showAndActivate(dialog);
    const Form form(dialog);
    if (!usb)
        QTest::mouseClick(form.parallelButton, Qt::LeftButton);

    const int exitCode = runEventLoop([&] { QTest::mouseClick(form.ok(), Qt::LeftButton); });

    QCOMPARE(exitCode, 0);
    QStringList texts;
    for (const MessageBoxWatcher::Box &box : takeBoxes()) {
        QCOMPARE(box.title, MessageTexts::fileErrorTitle);
        // Each error box is parented to the dialog.
        QCOMPARE(box.parent, &dialog);
        texts << box.text;
    }
    // notOpenedTexts lists the texts in writer order, so this fails if a writer is skipped,
    // repeated or run out of order.
    QCOMPARE(texts, notOpenedTexts(zemlo.path()));
    // bin must not be recreated, so after the failures the ZEMLO_DIR tree stays empty.
    QVERIFY(zemlo.entries().isEmpty());
}

void ChoserDialogTest::oneBlockedScriptLeavesOthersWritten()
{
    ZemloDir zemlo;
    // A directory with the script's name cannot be opened for writing as a file, so only the
    // mega128 writer fails.
    QVERIFY(QDir().mkdir(zemlo.script("download-mega128.bat"))); // a directory in the way

    ChoserDialog dialog;
    showAndActivate(dialog);
    const Form form(dialog);

    const int exitCode = runEventLoop([&] { QTest::mouseClick(form.ok(), Qt::LeftButton); });

    QCOMPARE(exitCode, 0);
    const QList<MessageBoxWatcher::Box> shown = takeBoxes();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, MessageTexts::notOpenedText(zemlo.path() + "\\bin\\download-mega128.bat"));
    // COM1 is the spin box's starting value. The writers on either side of the failed one must
    // still finish.
    QVERIFY(zemlo.scriptBytes("download-mega32.bat").contains(" -P COM1 "));
    QVERIFY(zemlo.scriptBytes("download-can128.bat").contains(" -P COM1 "));
}

void ChoserDialogTest::zemloDirThatDoesNotDecodeIsRefused()
{
#ifndef Q_OS_LINUX
    QSKIP("needs file names that are bytes in no particular encoding");
#else
    ZemloDir zemlo;
    // 0xff is no UTF-8: decoded it turns into U+FFFD, the twin's name.
    const QByteArray named = QFile::encodeName(zemlo.path()) + "/z\xff";
    const QByteArray namedBin = named + "/bin";
    // The twin path is built from the decoded form, so it names a different directory than the raw
    // bytes.
    const QString twin = zemlo.path() + "/z" + QChar(QChar::ReplacementCharacter);
    QCOMPARE(QFile::decodeName(named), twin);
    // Qt reaches these only by their decoded names, so the fixture could not
    // remove them.
    const auto removeNamed = qScopeGuard([&] {
        for (const char *script : {"download-mega32.bat", "download-mega128.bat", "download-can128.bat"})
            ::unlink(QByteArray(namedBin + '/' + script).constData());
        ::rmdir(namedBin.constData());
        ::rmdir(named.constData());
    });
    QCOMPARE(::mkdir(named.constData(), 0700), 0);
    QCOMPARE(::mkdir(namedBin.constData(), 0700), 0);
    // The twin gets a bin too, so writes through the decoded name could succeed there. The read of
    // the twin below must still show only an empty bin.
    QVERIFY(QDir().mkpath(twin + "/bin"));
    // qputenv stores the raw bytes unchanged, and init() unsets them again before the next test.
    qputenv("ZEMLO_DIR", named);

    ChoserDialog dialog;
    showAndActivate(dialog);
    const Form form(dialog);
    const int exitCode = runEventLoop([&] { QTest::mouseClick(form.ok(), Qt::LeftButton); });

    QCOMPARE(exitCode, 0);
    QStringList texts;
    for (const MessageBoxWatcher::Box &box : takeBoxes()) {
        QCOMPARE(box.title, MessageTexts::fileErrorTitle);
        texts << box.text;
    }
    // The expected texts use the decoded twin path, replacement character included.
    QCOMPARE(texts, notOpenedTexts(twin));
    QCOMPARE(DirectoryTree::read(twin), DirectoryTree::Tree({{"bin", DirectoryTree::directoryMark}}));
    QStringList inNamedBin;
    DIR *dir = ::opendir(namedBin.constData());
    QVERIFY(dir);
    // readdir reports raw name bytes from the undecoded bin. Skipping . and .. leaves only what a
    // write would have created there.
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            inNamedBin << QFile::decodeName(entry->d_name);
    }
    ::closedir(dir);
    QCOMPARE(inNamedBin, QStringList());
#endif
}

void ChoserDialogTest::portIsReadAgainForEachScript()
{
    ZemloDir zemlo;
    // A directory in the first script's place makes that writer fail and show a box, during which
    // onBox runs.
    QVERIFY(QDir().mkdir(zemlo.script("download-mega32.bat"))); // first writer fails

    ChoserDialog dialog;
    showAndActivate(dialog);
    const Form form(dialog);
    form.comSpinBox->setValue(5);

    // While the first box is up, the number changes under the dialog.
    boxes->onBox = [&](const MessageBoxWatcher::Box &) { form.comSpinBox->setValue(7); };
    runEventLoop([&] { QTest::mouseClick(form.ok(), Qt::LeftButton); });

    QCOMPARE(takeBoxes().size(), 1);
    // COM7 in both later scripts shows that each writer reads the spin box itself, rather than
    // using a port taken once when OK was clicked.
    QVERIFY(zemlo.scriptBytes("download-mega128.bat").contains(" -P COM7 "));
    QVERIFY(zemlo.scriptBytes("download-can128.bat").contains(" -P COM7 "));
}

void ChoserDialogTest::okNeitherHidesNorFinishesDialog()
{
    ZemloDir zemlo;
    ChoserDialog dialog;
    showAndActivate(dialog);
    const Form form(dialog);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QSignalSpy finished(&dialog, &QDialog::finished);

    bool visibleAfterOk = false;
    const int exitCode = runEventLoop([&] {
        QTest::mouseClick(form.ok(), Qt::LeftButton);
        // Visibility is read inside the loop right after the click, before any later event could
        // hide the dialog.
        visibleAfterOk = dialog.isVisible();
    });

    QCOMPARE(exitCode, 0);
    QVERIFY(visibleAfterOk);
    QVERIFY(dialog.isVisible());
    // No accepted, rejected or finished signal is expected, so OK must end the run by quitting the
    // loop rather than through QDialog's result path.
    QCOMPARE(accepted.size(), 0);
    QCOMPARE(rejected.size(), 0);
    QCOMPARE(finished.size(), 0);
    // With the defaults, USB on port 1, mega32's script must match the expected copy byte for
    // byte.
    QCOMPARE(zemlo.scriptBytes("download-mega32.bat"),
             ExpectedScripts::usb(1).value("download-mega32.bat"));
}

// QTEST_MAIN creates the QApplication that the widgets and runEventLoop need, and runs every
// private slot as a test.
QTEST_MAIN(ChoserDialogTest)
#include "tst_choserdialog.moc"
