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
    registerExitListener();
    emit changed();
}

void SessionGateState::registerExitListener()
{
    if (m_exitListener || !m_window || !m_session)
        return;
    m_exitListener = std::make_unique<ExitGuard>(m_window, m_session);
}
