#pragma once

#include "screens/own_client_screen.h"

// The first step of password recovery: asks the backend to e-mail a reset
// code.
class ForgotPasswordScreenState : public OwnClientScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QVariant emailError READ emailError NOTIFY validated)

public:
    using OwnClientScreenState::OwnClientScreenState;

    QString email() const { return m_email; }
    void setEmail(const QString &text);
    QVariant emailError() const { return fieldError(m_emailError); }

    // The "Send Reset Code" button. The disabled button is the only guard
    // against a second request.
    Q_INVOKABLE void submit();

    QCoro::Task<> run();

signals:
    void emailChanged();
    void validated();
    // The backend accepted: open the reset-password screen for this address.
    void resetCodeSent(const QString &email);

private:
    bool validate();

    QString m_email;
    QString m_emailError;
};
