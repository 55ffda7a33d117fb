#pragma once

#include <QRect>
#include <QString>
#include <memory>

class MainWindow;

// The main window as the host's interface file (MainInterface.json, compiled
// into the executable) describes it.
struct WindowDescription
{
    QString title;
    QSize size;
};

// Reads the description from the interface file.
WindowDescription mainWindowDescription();

// The frame for a window of the given size on the first start: centred on a
// screen's available area, moved down and right where needed so that its top
// left corner (and with it the title bar) stays on that screen.
QRect centredFrame(QSize size, QRect availableArea);

// Loads the interface file: creates the main window with the described title
// and frame, centred on the primary screen, and wakes it up (awakeFromNib).
std::unique_ptr<MainWindow> loadMainInterface();
