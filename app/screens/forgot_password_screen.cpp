/*
 * Checks the e-mail field, then asks the backend through the screen's own client to send a reset
 * code. run() stops on a validation error; the address sent and passed on in resetCodeSent is the
 * trimmed one.
 */
#include "screens/forgot_password_screen.h"

#include "screens/form_checks.h"
#include "services/api_client.h"
#include "state/detached.h"

void ForgotPasswordScreenState::setEmail(const QString &text)
{
    setText(m_email, text, &ForgotPasswordScreenState::emailChanged);
}

bool ForgotPasswordScreenState::validate()
{
    m_emailError = FormChecks::emailError(m_email);
    emit validated();
    return m_emailError.isNull();
}

void ForgotPasswordScreenState::submit()
{
    runDetached(run());
}

QCoro::Task<> ForgotPasswordScreenState::run()
{
    if (!validate())
        co_return;
    const QString email = m_email.trimmed();
    Request request = [email](std::shared_ptr<ApiClient> api) -> QCoro::Task<> { co_await api->forgotPassword(email); };
    // A closed screen opens nothing.
    const std::optional<bool> sent = co_await send(std::move(request));
    // Empty when the screen was closed, false when refused.
    if (sent.value_or(false))
        emit resetCodeSent(email);
}
