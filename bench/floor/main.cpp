// The smallest Qt Quick window: the floor against which the start-up of
// TavroVPN is compared.
#include "first_frame_exit.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(480, 800);
    view.setSource(QUrl(QStringLiteral("qrc:/Floor/floor/Floor.qml")));
    view.show();
    closeAfterFirstFrameWhenAsked(view);
    return QGuiApplication::exec();
}
