/*
 * Reads the main window's title and size from the JSON resource, centres that size on the primary
 * screen's available area, then creates and wakes the MainWindow.
 */
#include "main_interface.h"

#include "main_window.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <algorithm>

WindowDescription mainWindowDescription()
{
    QFile file(QStringLiteral(":/host/MainInterface.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("The main interface file is missing from the executable.");
    // Malformed JSON or missing keys give an empty title and a zero size, not an error.
    const QJsonObject window = QJsonDocument::fromJson(file.readAll()).object().value(u"mainWindow").toObject();
    return {window.value(u"title").toString(), QSize(window.value(u"width").toInt(), window.value(u"height").toInt())};
}

QRect centredFrame(QSize size, QRect area)
{
    const int left = area.left() + (area.width() - size.width()) / 2;
    const int top = area.top() + (area.height() - size.height()) / 2;
    // Example: a 600×900 window on a 1000×800 area at (0,0) gives left 200 and top −50; top is
    // clamped to 0, so the title bar stays on screen.
    return {QPoint(std::max(left, area.left()), std::max(top, area.top())), size};
}

std::unique_ptr<MainWindow> loadMainInterface()
{
    const WindowDescription description = mainWindowDescription();
    auto window = std::make_unique<MainWindow>(
        description.title, centredFrame(description.size, QGuiApplication::primaryScreen()->availableGeometry()));
    window->awakeFromNib();
    return window;
}
