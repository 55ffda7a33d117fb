/*
 * Desktop implementations of two platform interfaces: an empty application version becomes no
 * value, and URLs go to QDesktopServices.
 */
#include "plugins/desktop_plugins.h"

#include <QCoreApplication>
#include <QDesktopServices>

QCoro::Task<std::optional<QString>> ApplicationVersionInfo::version()
{
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        co_return std::nullopt;
    co_return version;
}

bool DesktopUrlOpener::open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}
