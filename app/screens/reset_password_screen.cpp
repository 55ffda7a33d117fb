#include "screens/reset_password_screen.h"

#include "screens/form_checks.h"
#include "services/api_client.h"
#include "state/detached.h"

void ResetPasswordScreenState::setEmail(const QString &email)
{
    setText(m_email, email, &ResetPasswordScreenState::emailChanged);
}

void ResetPasswordScreenState::setCode(const QString &text)
{
    setText(m_code, text, &ResetPasswordScreenState::codeChanged);
}

void ResetPasswordScreenState::setPassword(const QString &text)
{
    setText(m_password, text, &ResetPasswordScreenState::passwordChanged);
}

QString ResetPasswordScreenState::introText() const
{
    return QStringLiteral("We sent a 6-digit code to ") + m_email
        + QStringLiteral(". Enter it below with your new password.");
}

bool ResetPasswordScreenState::validate()
{
    // Only the length is checked here; whether the code is right is the
    // backend's decision, so letters pass too.
    m_codeError = m_code.trimmed().size() != 6 ? QStringLiteral("Enter the 6-digit code") : QString();
    m_passwordError = FormChecks::passwordLengthError(m_password);
    emit validated();
    return m_codeError.isNull() && m_passwordError.isNull();
}

void ResetPasswordScreenState::submit()
{
    runDetached(run());
}

QCoro::Task<> ResetPasswordScreenState::run()
{
    if (!validate())
        co_return;
    // The password goes out exactly as typed, blanks included.
    Request request
        = [email = m_email, code = m_code.trimmed(), password = m_password](
              std::shared_ptr<ApiClient> api) -> QCoro::Task<> { co_await api->resetPassword(email, code, password); };
    // A closed screen shows nothing and closes nothing.
    const std::optional<bool> reset = co_await send(std::move(request));
    if (reset.value_or(false))
        emit passwordReset(QStringLiteral("Password reset. Please log in with your new password."), 4000);
}
