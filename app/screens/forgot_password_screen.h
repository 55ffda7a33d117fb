#pragma once

#include "screens/screen_state.h"

#include <QCoroTask>
#include <memory>
#include <optional>

class ApiClient;

// The first step of password recovery: asks the backend to e-mail a reset
// code. It talks to the backend through a client of its own, keeps its own
// error text and never touches the session.
class ForgotPasswordScreenState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QVariant emailError READ emailError NOTIFY validated)
    Q_PROPERTY(QVariant errorText READ errorText NOTIFY errorTextChanged)

public:
    using ScreenState::ScreenState;

    QString email() const { return m_email; }
    void setEmail(const QString &text);
    QVariant emailError() const { return fieldError(m_emailError); }
    // The error box: null hides it.
    QVariant errorText() const { return m_errorText ? QVariant(*m_errorText) : QVariant(); }

    // The "Send Reset Code" button. The disabled button is the only guard
    // against a second request.
    Q_INVOKABLE void submit();

    QCoro::Task<> run();

signals:
    void emailChanged();
    void validated();
    void errorTextChanged();
    // The backend accepted: open the reset-password screen for this address.
    void resetCodeSent(const QString &email);

private:
    bool validate();
    void setErrorText(std::optional<QString> text);

    QString m_email;
    QString m_emailError;
    std::optional<QString> m_errorText;
    // Made at the first attempt that passes validation, reused afterwards.
    std::shared_ptr<ApiClient> m_api;
};
