// The tool's icon: the image itself, its place in the Windows executable,
// and the window icon that stands in for it elsewhere.

#include "choserdialog.h"

#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>
#include <QtEndian>

class ExecutableIconTest : public QObject
{
    Q_OBJECT

private slots:
    void iconIs48By48With32BitsPerPixel();
    void resourceScriptNamesItIdiIcon1();
    void windowWithoutIconOfItsOwnShowsIt();
};

// Two independent views of one file: the raw icon directory as Windows would parse it, then a full
// decode through Qt, so a file with a correct header but unreadable pixels still fails.
void ExecutableIconTest::iconIs48By48With32BitsPerPixel()
{
    QFile file(VORLANE_RESOURCES_DIR "/vorlane.ico");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    // The icon directory as Windows reads it: one image, 48 x 48, 32 bits.
    QVERIFY(bytes.size() > 22);
    // The size check guarantees the 6-byte header plus the first 16-byte directory entry, so every
    // offset read below lies inside the data.
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    QCOMPARE(qFromLittleEndian<quint16>(data + 2), 1); // an icon, not a cursor
    QCOMPARE(qFromLittleEndian<quint16>(data + 4), 1); // images
    // Bytes 6 and 7 are the first entry's width and height; 12 holds its bit count.
    QCOMPARE(data[6], 48);
    QCOMPARE(data[7], 48);
    QCOMPARE(qFromLittleEndian<quint16>(data + 12), 32);

    QImageReader reader(VORLANE_RESOURCES_DIR "/vorlane.ico");
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(48, 48));
    QCOMPARE(image.depth(), 32);
    QVERIFY(image.hasAlphaChannel());
}

void ExecutableIconTest::resourceScriptNamesItIdiIcon1()
{
    QFile script(VORLANE_RESOURCES_DIR "/vorlane.rc");
    QVERIFY(script.open(QIODevice::ReadOnly | QIODevice::Text));
    // MultilineOption lets ^ and $ match each line, so the entry must stand alone on its line.
    const QRegularExpression entry(QStringLiteral(R"(^\s*IDI_ICON1\s+ICON\s+"vorlane\.ico"\s*$)"),
                                   QRegularExpression::MultilineOption);
    QVERIFY(entry.match(QString::fromLatin1(script.readAll())).hasMatch());
}

void ExecutableIconTest::windowWithoutIconOfItsOwnShowsIt()
{
#ifdef Q_OS_WIN
    QSKIP("Windows takes the icon from the executable itself");
#else
    ChoserDialog dialog;
    dialog.show();
    // The platform window, and with it the icon, exists only once the dialog is shown and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const QIcon shown = dialog.windowHandle()->icon();
    QVERIFY(!shown.isNull());
    // Both sides are converted to ARGB32 so differing pixel formats cannot fail an otherwise
    // identical comparison.
    QCOMPARE(shown.pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32),
             QImage(VORLANE_RESOURCES_DIR "/vorlane.ico").convertToFormat(QImage::Format_ARGB32));
    // Nothing of the dialog's own changes.
    QVERIFY(dialog.windowIcon().isNull());
    // The attribute is set only by setWindowIcon on this widget, so a clear flag means the shown
    // icon comes from elsewhere.
    QVERIFY(!dialog.testAttribute(Qt::WA_SetWindowIcon));
#endif
}

QTEST_MAIN(ExecutableIconTest)
#include "tst_executableicon.moc"
