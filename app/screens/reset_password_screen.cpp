#include "screens/reset_password_screen.h"

#include "screens/form_checks.h"
#include "services/api_client.h"
#include "services/client_factory.h"
#include "state/detached.h"

void ResetPasswordScreenState::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    m_email = email;
    emit emailChanged();
}

void ResetPasswordScreenState::setCode(const QString &text)
{
    if (m_code == text)
        return;
    m_code = text;
    emit codeChanged();
}

void ResetPasswordScreenState::setPassword(const QString &text)
{
    if (m_password == text)
        return;
    m_password = text;
    emit passwordChanged();
}

void ResetPasswordScreenState::setErrorText(std::optional<QString> text)
{
    if (m_errorText == text)
        return;
    m_errorText = std::move(text);
    emit errorTextChanged();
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
    QPointer self(this);
    setBusy(true);
    setErrorText(std::nullopt);
    const QString email = m_email;
    const QString code = m_code.trimmed();
    // The password goes out exactly as typed, blanks included.
    const QString password = m_password;

    std::optional<QString> failure;
    try {
        if (!m_api)
            m_api = ClientFactory::makeApiClient();
        // The frame keeps its own reference: closing the screen while the
        // request waits must not destroy the client under it.
        const std::shared_ptr<ApiClient> api = m_api;
        co_await api->resetPassword(email, code, password);
    } catch (const ApiException &refusal) {
        failure = refusal.message();
    } catch (...) {
        failure = QStringLiteral("Something went wrong. Please try again.");
    }

    // A closed screen shows nothing and closes nothing.
    if (!self)
        co_return;
    if (failure)
        setErrorText(failure);
    setBusy(false);
    if (!failure)
        emit passwordReset(QStringLiteral("Password reset. Please log in with your new password."), 4000);
}
