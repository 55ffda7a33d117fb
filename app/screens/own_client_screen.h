#pragma once

#include "screens/screen_state.h"

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

class ApiClient;

// What the password-recovery screens share: they talk to the backend through
// a client of their own (made at the first attempt that passes validation,
// reused afterwards), keep their own error box and never touch the session.
class OwnClientScreenState : public ScreenState
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QVariant errorText READ errorText NOTIFY errorTextChanged)

public:
    using ScreenState::ScreenState;

    // The error box: null hides it.
    QVariant errorText() const { return m_errorText ? QVariant(*m_errorText) : QVariant(); }

signals:
    void errorTextChanged();

protected:
    using Request = std::function<QCoro::Task<>(std::shared_ptr<ApiClient>)>;

    // Runs one request: busy and the error box cleared while it waits; then a
    // refusal shows the backend's message and any other failure "Something
    // went wrong. Please try again.". Gives whether the backend accepted, or
    // nothing when the screen was closed meanwhile (a closed screen shows
    // nothing, and the caller must not touch it).
    QCoro::Task<std::optional<bool>> send(Request request);

private:
    void setErrorText(std::optional<QString> text);

    std::optional<QString> m_errorText;
    std::shared_ptr<ApiClient> m_api;
};
