/*
 * Reads the backend and web addresses from environment variables, with build-time fallbacks, and
 * decides whether a backend address may be used: HTTPS with any host, plain HTTP only to a
 * loopback host, and nothing else.
 */
#include "platform/settings.h"

#include <QHostAddress>

namespace {

QString configured(const char *variable, const char *fallback)
{
    const QString value = qEnvironmentVariable(variable);
    QString url = value.isEmpty() ? QString::fromUtf8(fallback) : value;
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

namespace Settings {

QUrl apiBaseUrl() { return QUrl(configured("TAVROVPN_API_BASE_URL", TAVROVPN_DEFAULT_API_BASE_URL)); }

QUrl webUrl() { return QUrl(configured("TAVROVPN_WEB_URL", TAVROVPN_DEFAULT_WEB_URL)); }

QUrl webPage(const QString &path) { return QUrl(webUrl().toString() + path); }

QString checkApiBaseUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("The backend address \"%1\" is not a valid URL.").arg(url.toString());
    if (url.scheme() == QLatin1String("https"))
        return {};
    if (url.scheme() == QLatin1String("http") && isLoopbackHost(url.host()))
        return {};
    return QStringLiteral("The backend address \"%1\" is refused: only HTTPS is allowed "
                          "(plain HTTP only for a loopback address).")
        .arg(url.toString());
}

QString checkConfiguredApiBaseUrl() { return checkApiBaseUrl(apiBaseUrl()); }

} // namespace Settings
