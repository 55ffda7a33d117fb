#pragma once

#include <QString>
#include <QUrl>

// The two addresses the app needs: the backend base URL and the web site.
// Both are build settings that the environment variables
// TAVROVPN_API_BASE_URL and TAVROVPN_WEB_URL override at run time.
namespace Settings {

// The backend base URL, e.g. https://api.example.com/api (no trailing slash).
QUrl apiBaseUrl();
// The web site address, e.g. https://example.com (no trailing slash).
QUrl webUrl();
// A page of the web site: webUrl() followed by path ("/privacy-policy").
QUrl webPage(const QString &path);

// Empty when url may serve as the backend base URL; otherwise a message that
// says why not. Only HTTPS is accepted, except for loopback hosts (127.0.0.0/8,
// ::1, localhost) which may use plain HTTP for development and tests.
QString checkApiBaseUrl(const QUrl &url);
// The same check for the configured URL (the one apiBaseUrl() gives).
QString checkConfiguredApiBaseUrl();

} // namespace Settings
