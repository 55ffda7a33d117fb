#include "screens/login_screen.h"

#include "state/detached.h"

void LoginScreenState::setIdentifier(const QString &text)
{
    setText(m_identifier, text, &LoginScreenState::identifierChanged);
}

void LoginScreenState::setPassword(const QString &text)
{
    setText(m_password, text, &LoginScreenState::passwordChanged);
}

bool LoginScreenState::validate()
{
    m_identifierError = m_identifier.trimmed().isEmpty() ? QStringLiteral("Enter your email or phone") : QString();
    // Blanks count as a password: it is checked exactly as typed.
    m_passwordError = m_password.isEmpty() ? QStringLiteral("Enter your password") : QString();
    emit validated();
    return m_identifierError.isNull() && m_passwordError.isNull();
}

void LoginScreenState::submit()
{
    runDetached(run());
}

void LoginScreenState::submitFromKeyboard()
{
    if (!busy())
        submit();
}

QCoro::Task<> LoginScreenState::run()
{
    if (!validate())
        co_return;
    // The password goes exactly as typed. After a successful sign-in the gate
    // has already removed this screen.
    SessionOperation login = [identifier = m_identifier.trimmed(), password = m_password](
                                 SessionProvider *session) { return session->login(identifier, password); };
    co_await runOnSession(std::move(login));
}
