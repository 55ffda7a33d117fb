#pragma once

#include "state/session_provider.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWindow>

// The application's exit-request hook. It watches the window's close
// requests, which is where both closing the window and quitting the
// application (Cmd+Q on macOS, QCoreApplication::quit) arrive. While a tunnel
// of this app is up, the close is held back, the tunnel is taken down and the
// window is then closed whatever the outcome; in every other stage the close
// goes ahead at once. The window keeps drawing while it waits.
class ExitGuard : public QObject
{
    Q_OBJECT

public:
    ExitGuard(QWindow *window, SessionProvider *session, QObject *parent = nullptr);
    ~ExitGuard() override;

    // True while the guard holds a close back to take the tunnel down.
    bool waiting() const { return m_waiting; }

signals:
    void waitingChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> disconnectThenClose(qint64 serverId);

    QPointer<QWindow> m_window;
    QPointer<SessionProvider> m_session;
    bool m_waiting = false;
    bool m_closeAllowed = false;
};
