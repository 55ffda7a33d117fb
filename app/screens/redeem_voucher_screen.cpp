#include "screens/redeem_voucher_screen.h"

#include "state/detached.h"

void RedeemVoucherScreenState::setVoucher(const QString &text)
{
    if (m_voucher == text)
        return;
    m_voucher = text;
    emit voucherChanged();
}

bool RedeemVoucherScreenState::validate()
{
    m_voucherError = m_voucher.trimmed().isEmpty() ? QStringLiteral("Enter your voucher code") : QString();
    emit validated();
    return m_voucherError.isNull();
}

void RedeemVoucherScreenState::submit()
{
    runDetached(run());
}

QCoro::Task<> RedeemVoucherScreenState::run()
{
    if (!validate())
        co_return;
    QPointer<SessionProvider> session = this->session();
    if (!session)
        co_return;
    QPointer self(this);
    setBusy(true);
    // Only the outer blanks go and the letters become capitals: inner blanks
    // and dashes stay as typed, and no dashes are added.
    const bool redeemed = co_await session->redeemVoucher(m_voucher.trimmed().toUpper());
    if (!self)
        co_return;
    setBusy(false);
    if (redeemed)
        emit this->redeemed(QStringLiteral("Voucher activated! Your plan is now active."), 4000);
}
