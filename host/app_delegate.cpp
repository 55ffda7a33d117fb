#include "app_delegate.h"

#ifdef Q_OS_MACOS
#include "macos/macos_support.h"
#endif

#include <QIcon>

AppDelegate::AppDelegate(int &argc, char **argv)
    : QGuiApplication(argc, argv)
{
    setApplicationName(QStringLiteral("TavroVPN"));
    setApplicationDisplayName(QStringLiteral("TavroVPN"));
    setApplicationVersion(bundleVersion());
    setDesktopFileName(QStringLiteral("tavrovpn"));
    // A PNG rendering of icons/tavrovpn.svg: needs no image plug-in at start.
    setWindowIcon(QIcon(QStringLiteral(":/host/icons/tavrovpn-256.png")));
    // Closing the last window ends the application.
    setQuitOnLastWindowClosed(true);
#ifdef Q_OS_MACOS
    MacSupport::enableSecureRestorableState();
#endif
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
