/*
 * Runs one session operation with the busy flag raised while it waits, giving no result without a
 * session.
 */
#include "screens/screen_state.h"

QCoro::Task<std::optional<bool>> ScreenState::runOnSession(SessionOperation operation)
{
    QPointer<SessionProvider> session = m_session;
    if (!session)
        co_return std::nullopt;
    QPointer self(this);
    setBusy(true);
    const bool done = co_await operation(session);
    // Once the state object is destroyed, busy is never reset, since nothing may touch it.
    if (!self)
        co_return std::nullopt;
    setBusy(false);
    co_return done;
}
