#include "screens/profile_screen.h"

#include "platform/logging.h"
#include "platform/platform.h"
#include "state/detached.h"

void ProfileScreenActions::setSession(SessionProvider *session)
{
    if (m_session == session)
        return;
    m_session = session;
    emit sessionChanged();
}

void ProfileScreenActions::signOut()
{
    runDetached(runSignOut());
}

QCoro::Task<> ProfileScreenActions::runSignOut()
{
    QPointer<SessionProvider> session = m_session;
    if (!session)
        co_return;
    QPointer self(this);
    // Takes the tunnel down first when it is up, which may wait for the
    // administrator prompt; the page stays as it is meanwhile.
    co_await session->logout();
    if (!self)
        co_return;
    emit closeToFirstRequested();
}

AppVersionLabelState::AppVersionLabelState(QObject *parent)
    : QObject(parent)
    , m_text(textFor(std::nullopt))
{
    runDetached(readVersion());
}

QString AppVersionLabelState::textFor(const std::optional<QString> &version)
{
    const QString notice = QStringLiteral(" | All rights reserved.");
    if (!version)
        return QStringLiteral("TavroVPN") + notice;
    return QStringLiteral("TavroVPN - V") + *version + notice;
}

QCoro::Task<> AppVersionLabelState::readVersion()
{
    QPointer self(this);
    const auto info = Platform::appInfo();
    if (!info)
        co_return;
    std::optional<QString> version;
    try {
        version = co_await info->version();
    } catch (...) {
        // A version that cannot be read leaves the label without it.
        qCWarning(lcApp).noquote() << "reading the app version failed:"
                                   << Logging::describeFailure(std::current_exception());
        co_return;
    }
    if (!self || !version)
        co_return;
    m_text = textFor(version);
    emit textChanged();
}
