/*
 * Entry point that builds a bare 480×800 QQuickView, registers the platform plug-ins with it and
 * hands it to the app library before running the event loop.
 */
#include "main.h"
#include "plugins/registrant.h"

#include <QGuiApplication>
#include <QQuickView>

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("TavroVPN"));
    QGuiApplication::setApplicationVersion(QStringLiteral(TAVROVPN_HOST_VERSION));

    QQuickView view;
    view.setTitle(QStringLiteral("TavroVPN"));
    view.resize(480, 800);
    RegisterGeneratedPlugins(view);
    TavroApp::start(view);
    return QGuiApplication::exec();
}
