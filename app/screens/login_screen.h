#pragma once

#include "screens/screen_state.h"

#include <QCoroTask>

// The sign-in screen's state: what is typed, the field errors of the last
// validation and the busy flag. Signing in goes through the session; the
// screen never navigates on success (the gate swaps it for the home screen).
class LoginScreenState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY identifierChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QVariant identifierError READ identifierError NOTIFY validated)
    Q_PROPERTY(QVariant passwordError READ passwordError NOTIFY validated)

public:
    using ScreenState::ScreenState;

    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString &text);
    QString password() const { return m_password; }
    void setPassword(const QString &text);
    QVariant identifierError() const { return fieldError(m_identifierError); }
    QVariant passwordError() const { return fieldError(m_passwordError); }

    // The "Log In" button.
    Q_INVOKABLE void submit();
    // Enter in the password field: signs in only when no sign-in is under way.
    Q_INVOKABLE void submitFromKeyboard();

    QCoro::Task<> run();

signals:
    void identifierChanged();
    void passwordChanged();
    void validated();

private:
    bool validate();

    QString m_identifier;
    QString m_password;
    QString m_identifierError;
    QString m_passwordError;
};
