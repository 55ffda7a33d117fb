#pragma once

#include "screens/screen_state.h"

#include <QCoroTask>

// The redeem-voucher screen's state: the typed code, its error from the last
// validation and the busy flag. Redemption goes through the session; on
// success the screen asks for the confirmation and to close itself.
class RedeemVoucherScreenState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString voucher READ voucher WRITE setVoucher NOTIFY voucherChanged)
    Q_PROPERTY(QVariant voucherError READ voucherError NOTIFY validated)

public:
    using ScreenState::ScreenState;

    QString voucher() const { return m_voucher; }
    void setVoucher(const QString &text);
    QVariant voucherError() const { return fieldError(m_voucherError); }

    // The "Activate Voucher" button. Enter in the field never calls it.
    Q_INVOKABLE void submit();

    QCoro::Task<> run();

signals:
    void voucherChanged();
    void validated();
    // Redemption succeeded while the screen was still shown: show the
    // message for durationMs on the window's message bar, then close.
    void redeemed(const QString &message, int durationMs);

private:
    bool validate();

    QString m_voucher;
    QString m_voucherError;
};
