#pragma once

#include "screens/own_client_screen.h"

// The second step of password recovery: the e-mailed code and a new
// password for the address the forgot-password screen sent.
class ResetPasswordScreenState : public OwnClientScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QVariant codeError READ codeError NOTIFY validated)
    Q_PROPERTY(QVariant passwordError READ passwordError NOTIFY validated)
    Q_PROPERTY(QString introText READ introText NOTIFY emailChanged)

public:
    using OwnClientScreenState::OwnClientScreenState;

    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString code() const { return m_code; }
    void setCode(const QString &text);
    QString password() const { return m_password; }
    void setPassword(const QString &text);
    QVariant codeError() const { return fieldError(m_codeError); }
    QVariant passwordError() const { return fieldError(m_passwordError); }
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
    // The backend accepted: show this confirmation in the window's message
    // bar for durationMs, then close every page above the first one.
    void passwordReset(const QString &message, int durationMs);

private:
    bool validate();

    QString m_email;
    QString m_code;
    QString m_password;
    QString m_codeError;
    QString m_passwordError;
};
