#include "state/exit_guard.h"

#include "state/detached.h"

#include <QCloseEvent>

ExitGuard::ExitGuard(QWindow *window, SessionProvider *session, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_session(session)
{
    if (m_window)
        m_window->installEventFilter(this);
}

ExitGuard::~ExitGuard()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

bool ExitGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::Close || m_closeAllowed)
        return QObject::eventFilter(watched, event);

    if (m_waiting) {
        // Already taking the tunnel down; the window closes when that ends.
        event->ignore();
        return true;
    }
    if (m_session && m_session->stage() == SessionProvider::Connected && m_session->connectedServerId()) {
        event->ignore();
        m_waiting = true;
        emit waitingChanged();
        runDetached(disconnectThenClose(*m_session->connectedServerId()));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QCoro::Task<> ExitGuard::disconnectThenClose(qint64 serverId)
{
    QPointer self(this);
    QPointer<SessionProvider> session = m_session;
    if (session)
        co_await session->disconnect(serverId);
    // The exit goes ahead whatever the disconnect did.
    if (!self)
        co_return;
    m_waiting = false;
    m_closeAllowed = true;
    emit waitingChanged();
    if (m_window)
        // On a later turn: a close() made inside the close event being held
        // back (a disconnect that failed before its first wait) does nothing.
        QMetaObject::invokeMethod(m_window, &QWindow::close, Qt::QueuedConnection);
}
