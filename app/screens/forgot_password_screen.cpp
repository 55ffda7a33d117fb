#include "screens/forgot_password_screen.h"

#include "screens/form_checks.h"
#include "services/api_client.h"
#include "services/client_factory.h"
#include "state/detached.h"

void ForgotPasswordScreenState::setEmail(const QString &text)
{
    if (m_email == text)
        return;
    m_email = text;
    emit emailChanged();
}

void ForgotPasswordScreenState::setErrorText(std::optional<QString> text)
{
    if (m_errorText == text)
        return;
    m_errorText = std::move(text);
    emit errorTextChanged();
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
    QPointer self(this);
    setBusy(true);
    setErrorText(std::nullopt);
    const QString email = m_email.trimmed();

    std::optional<QString> failure;
    try {
        if (!m_api)
            m_api = ClientFactory::makeApiClient();
        // The frame keeps its own reference: closing the screen while the
        // request waits must not destroy the client under it.
        const std::shared_ptr<ApiClient> api = m_api;
        co_await api->forgotPassword(email);
    } catch (const ApiException &refusal) {
        failure = refusal.message();
    } catch (...) {
        failure = QStringLiteral("Something went wrong. Please try again.");
    }

    // A closed screen changes nothing and opens nothing.
    if (!self)
        co_return;
    if (failure)
        setErrorText(failure);
    setBusy(false);
    if (!failure)
        emit resetCodeSent(email);
}
