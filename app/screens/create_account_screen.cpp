/*
 * Holds the create-account form's typed fields, checks them and registers through the session.
 * submit() starts run() without waiting for it. run() first validates, which sets the four error
 * strings and emits validated() so the QML error properties re-read, and it stops on any error.
 * closeToFirstRequested is emitted only when runOnSession yields true; a result that is empty or
 * false emits nothing.
 */
#include "screens/create_account_screen.h"

#include "screens/form_checks.h"
#include "state/detached.h"

void CreateAccountScreenState::setVoucher(const QString &text)
{
    setText(m_voucher, text, &CreateAccountScreenState::voucherChanged);
}

void CreateAccountScreenState::setName(const QString &text)
{
    setText(m_name, text, &CreateAccountScreenState::nameChanged);
}

void CreateAccountScreenState::setPhone(const QString &text)
{
    setText(m_phone, text, &CreateAccountScreenState::phoneChanged);
}

void CreateAccountScreenState::setEmail(const QString &text)
{
    setText(m_email, text, &CreateAccountScreenState::emailChanged);
}

void CreateAccountScreenState::setPassword(const QString &text)
{
    setText(m_password, text, &CreateAccountScreenState::passwordChanged);
}

// Each error is a null QString when its field passes, so the result is true only when all four are
// null; validated() is emitted even when no error changed.
bool CreateAccountScreenState::validate()
{
    // The voucher code has no check; the phone number's form is not tested.
    m_nameError = m_name.trimmed().isEmpty() ? QStringLiteral("Enter your name") : QString();
    m_phoneError = m_phone.trimmed().isEmpty() ? QStringLiteral("Enter your phone number") : QString();
    m_emailError = FormChecks::emailError(m_email);
    m_passwordError = FormChecks::passwordLengthError(m_password);
    emit validated();
    return m_nameError.isNull() && m_phoneError.isNull() && m_emailError.isNull() && m_passwordError.isNull();
}

void CreateAccountScreenState::submit()
{
    runDetached(run());
}

QCoro::Task<> CreateAccountScreenState::run()
{
    if (!validate())
        co_return;
    const QString voucher = m_voucher.trimmed();
    std::optional<QString> voucherCode;
    // A voucher of only blanks counts as none (nullopt); any other is sent trimmed and
    // upper-cased, e.g. " ab12 " becomes "AB12".
    if (!voucher.isEmpty())
        voucherCode = voucher.toUpper();
    // The password goes exactly as typed.
    SessionOperation registration = [name = m_name.trimmed(), phone = m_phone.trimmed(), email = m_email.trimmed(),
                                        password = m_password, voucherCode](SessionProvider *session) {
        // The lambda works on copies captured when run() reached it, so typing during the wait
        // does not change what is sent.
        return session->registerAccount(name, phone, email, password, voucherCode);
    };
    const std::optional<bool> registered = co_await runOnSession(std::move(registration));
    // value_or(false) treats an empty result the same as a failed registration.
    if (registered.value_or(false))
        emit closeToFirstRequested();
}
