#include "screens/own_client_screen.h"

#include "platform/logging.h"
#include "services/api_client.h"
#include "services/client_factory.h"

#include <QPointer>

void OwnClientScreenState::setErrorText(std::optional<QString> text)
{
    if (m_errorText == text)
        return;
    m_errorText = std::move(text);
    emit errorTextChanged();
}

QCoro::Task<std::optional<bool>> OwnClientScreenState::send(Request request)
{
    QPointer self(this);
    // Read now: the screen may be gone when the request ends. The name
    // itself lives in the static meta-object.
    const char *const screen = metaObject()->className();
    setBusy(true);
    setErrorText(std::nullopt);

    std::optional<QString> failure;
    try {
        if (!m_api)
            m_api = ClientFactory::makeApiClient();
        // The frame keeps its own reference: closing the screen while the
        // request waits must not destroy the client under it.
        const std::shared_ptr<ApiClient> api = m_api;
        co_await request(api);
    } catch (const ApiException &refusal) {
        failure = refusal.message();
        qCWarning(lcSession).noquote() << screen << "request refused:"
                                       << Logging::describeFailure(std::current_exception());
    } catch (...) {
        failure = QStringLiteral("Something went wrong. Please try again.");
        qCWarning(lcSession).noquote() << screen << "request failed:"
                                       << Logging::describeFailure(std::current_exception());
    }

    if (!self)
        co_return std::nullopt;
    if (failure)
        setErrorText(failure);
    setBusy(false);
    co_return !failure;
}
