#pragma once

#include "state/exit_guard.h"
#include "state/session_provider.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>
#include <memory>

// The session gate's state: the registration of the exit-request hook
// (exitListener), made the first time the gate is placed in a window and
// released when the gate goes; and whether the window has put its first
// frame on screen (firstFrameShown), after which the gate starts its work.
class SessionGateState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(SessionProvider *session READ session WRITE setSession NOTIFY changed)
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY changed)
    Q_PROPERTY(bool exitListenerRegistered READ exitListenerRegistered NOTIFY changed)
    Q_PROPERTY(bool firstFrameShown READ firstFrameShown NOTIFY firstFrameShownChanged)

public:
    using QObject::QObject;

    SessionProvider *session() const { return m_session; }
    void setSession(SessionProvider *session);
    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    bool exitListenerRegistered() const { return m_exitListener != nullptr; }
    ExitGuard *exitListener() const { return m_exitListener.get(); }
    bool firstFrameShown() const { return m_firstFrameShown; }

signals:
    void changed();
    void firstFrameShownChanged();

private:
    void registerExitListener();

    QPointer<SessionProvider> m_session;
    QPointer<QQuickWindow> m_window;
    std::unique_ptr<ExitGuard> m_exitListener;
    QMetaObject::Connection m_frameSwapped;
    bool m_firstFrameShown = false;
};
