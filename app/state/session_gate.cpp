/*
 * Records the gate's window and session, creates the exit guard once both are set, and raises
 * firstFrameShown on the window's first swapped frame through a queued connection that disconnects
 * itself.
 */
#include "state/session_gate.h"

void SessionGateState::setSession(SessionProvider *session)
{
    if (m_session == session)
        return;
    m_session = session;
    registerExitListener();
    emit changed();
}

void SessionGateState::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    m_window = window;
    QObject::disconnect(m_frameSwapped);
    if (m_window && !m_firstFrameShown)
        // frameSwapped comes from the render thread with the threaded render
        // loop: the flag changes on this object's thread.
        m_frameSwapped = connect(
            m_window, &QQuickWindow::frameSwapped, this,
            [this] {
                QObject::disconnect(m_frameSwapped);
                // A frameSwapped already queued before the disconnect can still arrive; this check
                // keeps the emit to one.
                if (m_firstFrameShown)
                    return;
                m_firstFrameShown = true;
                emit firstFrameShownChanged();
            },
            Qt::QueuedConnection);
    registerExitListener();
    emit changed();
}

void SessionGateState::registerExitListener()
{
    // Made at most once: a later window or session keeps the first guard, which still watches the
    // window it was built with.
    if (m_exitListener || !m_window || !m_session)
        return;
    m_exitListener = std::make_unique<ExitGuard>(m_window, m_session);
}
