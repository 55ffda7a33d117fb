#pragma once

#include "screens/screen_state.h"

#include <QCoroTask>
#include <memory>
#include <optional>

class ApiClient;

// The second step of password recovery: the e-mailed code and a new
// password for the address the forgot-password screen sent. Like that
// screen it uses a backend client of its own and never touches the session.
class ResetPasswordScreenState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QVariant codeError READ codeError NOTIFY validated)
    Q_PROPERTY(QVariant passwordError READ passwordError NOTIFY validated)
    Q_PROPERTY(QVariant errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QString introText READ introText NOTIFY emailChanged)

public:
    using ScreenState::ScreenState;

    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString code() const { return m_code; }
    void setCode(const QString &text);
    QString password() const { return m_password; }
    void setPassword(const QString &text);
    QVariant codeError() const { return fieldError(m_codeError); }
    QVariant passwordError() const { return fieldError(m_passwordError); }
    // The error box: null hides it.
    QVariant errorText() const { return m_errorText ? QVariant(*m_errorText) : QVariant(); }
    QString introText() const;

    // The "Reset Password" button. The disabled button is the only guard
    // against a second request.
    Q_INVOKABLE void submit();

    QCoro::Task<> run();

signals:
    void emailChanged();
    void codeChanged();
    void passwordChanged();
    void validated();
    void errorTextChanged();
    // The backend accepted: show this confirmation in the window's message
    // bar for durationMs, then close every page above the first one.
    void passwordReset(const QString &message, int durationMs);

private:
    bool validate();
    void setErrorText(std::optional<QString> text);

    QString m_email;
    QString m_code;
    QString m_password;
    QString m_codeError;
    QString m_passwordError;
    std::optional<QString> m_errorText;
    // Made at the first attempt that passes validation, reused afterwards.
    std::shared_ptr<ApiClient> m_api;
};
