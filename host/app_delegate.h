#pragma once

#include <QGuiApplication>

class QQuickWindow;

// The application: started by applicationMain with the process's arguments.
// Closing the last window ends it, once the app library has let the window
// close (it holds the close back while a tunnel is being taken down). On macOS
// it also takes part in the system's secure restoration of window state.
class AppDelegate final : public QGuiApplication
{
    Q_OBJECT

public:
    AppDelegate(int &argc, char **argv);

    // The version shown to the user: the bundle's short version string on
    // macOS, the project version elsewhere.
    static QString bundleVersion();

    // Gives the application its window icon once window has drawn its first
    // frame.
    static void setIconAfterFirstFrame(QQuickWindow &window);
};
