#include "app_delegate.h"

#ifdef Q_OS_MACOS
#include "macos/macos_support.h"
#endif

#include <QIcon>
#include <QQuickWindow>

AppDelegate::AppDelegate(int &argc, char **argv)
    : QGuiApplication(argc, argv)
{
    setApplicationName(QStringLiteral("TavroVPN"));
    setApplicationDisplayName(QStringLiteral("TavroVPN"));
    setApplicationVersion(bundleVersion());
    setDesktopFileName(QStringLiteral("tavrovpn"));
    // Closing the last window ends the application.
    setQuitOnLastWindowClosed(true);
#ifdef Q_OS_MACOS
    MacSupport::enableSecureRestorableState();
#endif
}

void AppDelegate::setIconAfterFirstFrame(QQuickWindow &window)
{
    // Reading an icon makes Qt look through its icon-engine and image-format
    // plug-ins, which the first frame does not need: the icon (a PNG rendering
    // of icons/tavrovpn.svg) follows right after it.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, qApp,
        [] { QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/host/icons/tavrovpn-256.png"))); },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

QString AppDelegate::bundleVersion()
{
#ifdef Q_OS_MACOS
    const QString shortVersion = MacSupport::bundleShortVersion();
    if (!shortVersion.isEmpty())
        return shortVersion;
#endif
    return QStringLiteral(TAVROVPN_HOST_VERSION);
}
