#include "screens/login_screen.h"

#include "state/detached.h"

void LoginScreenState::setIdentifier(const QString &text)
{
    if (m_identifier == text)
        return;
    m_identifier = text;
    emit identifierChanged();
}

void LoginScreenState::setPassword(const QString &text)
{
    if (m_password == text)
        return;
    m_password = text;
    emit passwordChanged();
}

bool LoginScreenState::validate()
{
    m_identifierError = m_identifier.trimmed().isEmpty() ? QStringLiteral("Enter your email or phone") : QString();
    // Blanks count as a password: it is checked exactly as typed.
    m_passwordError = m_password.isEmpty() ? QStringLiteral("Enter your password") : QString();
    emit validated();
    return m_identifierError.isNull() && m_passwordError.isNull();
}

void LoginScreenState::submit() { runDetached(run()); }

void LoginScreenState::submitFromKeyboard()
{
    if (!busy())
        submit();
}

QCoro::Task<> LoginScreenState::run()
{
    if (!validate())
        co_return;
    QPointer<SessionProvider> session = this->session();
    if (!session)
        co_return;
    QPointer self(this);
    setBusy(true);
    co_await session->login(m_identifier.trimmed(), m_password);
    // After a successful sign-in the gate has already removed this screen.
    if (!self)
        co_return;
    setBusy(false);
}
