#include "main.h"

#include <QQmlEngine>
#include <QQuickView>

namespace TavroApp {

void start(QQuickView &view)
{
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/TavroVPN/qml/Main.qml")));
    view.show();
}

} // namespace TavroApp
