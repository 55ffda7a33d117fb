#include "screens/redeem_voucher_screen.h"

#include "state/detached.h"

void RedeemVoucherScreenState::setVoucher(const QString &text)
{
    setText(m_voucher, text, &RedeemVoucherScreenState::voucherChanged);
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
    // Only the outer blanks go and the letters become capitals: inner blanks
    // and dashes stay as typed, and no dashes are added.
    SessionOperation redemption
        = [code = m_voucher.trimmed().toUpper()](SessionProvider *session) { return session->redeemVoucher(code); };
    const std::optional<bool> done = co_await runOnSession(std::move(redemption));
    if (done.value_or(false))
        emit redeemed(QStringLiteral("Voucher activated! Your plan is now active."), 4000);
}
