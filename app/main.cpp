#include "main.h"

#include "platform/logging.h"
#include "platform/platform.h"
#include "platform/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>
#include <QStandardPaths>
#include <QSysInfo>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace {

struct Adapter
{
    const char *name;
    std::function<void()> install;
};

// The two adapters the app library needs from the system: the one that
// locates the user's standard folders and the URL opener. Each is installed on
// its own; one that fails is reported on standard output and start-up goes on.
void installPlatformAdapters()
{
    const Adapter adapters[] = {
        {"standard folders",
         [] {
             const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
             if (home.isEmpty() || !QDir(home).exists())
                 throw std::runtime_error("the home folder cannot be found");
         }},
        {"URL opener",
         [] {
             if (!Platform::urlOpener())
                 throw std::runtime_error("no URL opener plug-in is registered");
         }},
    };
    for (const Adapter &adapter : adapters) {
        try {
            adapter.install();
        } catch (const std::exception &failure) {
            qCWarning(lcApp) << "the" << adapter.name << "adapter could not be installed:" << failure.what();
            std::printf("TavroVPN: the %s adapter could not be installed: %s. The app may not work as expected "
                        "until that adapter is removed from the project.\n",
                        adapter.name, failure.what());
            std::fflush(stdout);
        }
    }
}

// The backend as scheme, host and port only: never a user name or password
// that the configured address may carry, nor anything after the host.
QString backendForLog(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("(not a valid address)");
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

void logStartUp()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(TAVROVPN_VERSION);
    qCInfo(lcApp).noquote() << "TavroVPN" << version << "starting on" << QSysInfo::prettyProductName()
                            << QSysInfo::currentCpuArchitecture() << "with Qt" << qVersion() << "- backend"
                            << backendForLog(Settings::apiBaseUrl());
}

} // namespace

namespace TavroApp {

void start(QQuickView &view)
{
    logStartUp();
    installPlatformAdapters();

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The look is Material's on every platform, whatever the desktop prefers.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(QStringLiteral("Material"));
    view.setTitle(QStringLiteral("TavroVPN"));
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(QColor(0xF9, 0xFA, 0xFB));

    const QString refusal = Settings::checkConfiguredApiBaseUrl();
    if (!refusal.isEmpty()) {
        // A backend address that is not safe to use is refused out loud,
        // never replaced by something else.
        qCWarning(lcApp).noquote() << "the backend address" << backendForLog(Settings::apiBaseUrl())
                                   << "is refused; the app shows why and goes no further";
        std::fprintf(stderr, "TavroVPN: %s\n", qPrintable(refusal));
        view.rootContext()->setContextProperty(QStringLiteral("configurationError"), refusal);
        view.setSource(QUrl(QStringLiteral("qrc:/TavroVPN/qml/ConfigurationError.qml")));
    } else {
        view.setSource(QUrl(QStringLiteral("qrc:/TavroVPN/qml/Main.qml")));
    }
    view.show();
}

} // namespace TavroApp
