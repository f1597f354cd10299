// Windows gives every window without an icon of its own the executable's icon
// resource. Other platforms have no such resource, so the same image is
// handed to each such window just before it appears. The widgets' own window
// icons stay as they are.

#include <QCoreApplication>

#ifndef Q_OS_WIN
#include <QEvent>
#include <QIcon>
#include <QWindow>

namespace {

class ExecutableIcon : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWindowType()) {
            auto *window = static_cast<QWindow *>(watched);
            if (window->icon().isNull())
                window->setIcon(icon);
        }
        return false;
    }

private:
    const QIcon icon{QStringLiteral(":/vorlane.ico")};
};

void installExecutableIcon()
{
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new ExecutableIcon(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installExecutableIcon)
#endif
