#pragma once

#include "screens/screen_state.h"

#include <QCoroTask>

// The create-account screen's state: the five typed texts, the field errors
// of the last validation and the busy flag. Registration goes through the
// session; on success the screen asks to close every page above the gate.
class CreateAccountScreenState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString voucher READ voucher WRITE setVoucher NOTIFY voucherChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY phoneChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QVariant nameError READ nameError NOTIFY validated)
    Q_PROPERTY(QVariant phoneError READ phoneError NOTIFY validated)
    Q_PROPERTY(QVariant emailError READ emailError NOTIFY validated)
    Q_PROPERTY(QVariant passwordError READ passwordError NOTIFY validated)

public:
    using ScreenState::ScreenState;

    QString voucher() const { return m_voucher; }
    void setVoucher(const QString &text);
    QString name() const { return m_name; }
    void setName(const QString &text);
    QString phone() const { return m_phone; }
    void setPhone(const QString &text);
    QString email() const { return m_email; }
    void setEmail(const QString &text);
    QString password() const { return m_password; }
    void setPassword(const QString &text);
    QVariant nameError() const { return fieldError(m_nameError); }
    QVariant phoneError() const { return fieldError(m_phoneError); }
    QVariant emailError() const { return fieldError(m_emailError); }
    QVariant passwordError() const { return fieldError(m_passwordError); }

    // The "Create Account" button. Enter in a field never calls it.
    Q_INVOKABLE void submit();

    QCoro::Task<> run();

signals:
    void voucherChanged();
    void nameChanged();
    void phoneChanged();
    void emailChanged();
    void passwordChanged();
    void validated();
    // Registration succeeded while the screen was still shown.
    void closeToFirstRequested();

private:
    bool validate();

    QString m_voucher;
    QString m_name;
    QString m_phone;
    QString m_email;
    QString m_password;
    QString m_nameError;
    QString m_phoneError;
    QString m_emailError;
    QString m_passwordError;
};
