#include "screens/create_account_screen.h"

#include "screens/form_checks.h"
#include "state/detached.h"

namespace {

// Sets field to text and emits changed when it differs.
template <typename Signal>
void assign(CreateAccountScreenState *state, QString &field, const QString &text, Signal changed)
{
    if (field == text)
        return;
    field = text;
    emit(state->*changed)();
}

} // namespace

void CreateAccountScreenState::setVoucher(const QString &text)
{
    assign(this, m_voucher, text, &CreateAccountScreenState::voucherChanged);
}

void CreateAccountScreenState::setName(const QString &text)
{
    assign(this, m_name, text, &CreateAccountScreenState::nameChanged);
}

void CreateAccountScreenState::setPhone(const QString &text)
{
    assign(this, m_phone, text, &CreateAccountScreenState::phoneChanged);
}

void CreateAccountScreenState::setEmail(const QString &text)
{
    assign(this, m_email, text, &CreateAccountScreenState::emailChanged);
}

void CreateAccountScreenState::setPassword(const QString &text)
{
    assign(this, m_password, text, &CreateAccountScreenState::passwordChanged);
}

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
    QPointer<SessionProvider> session = this->session();
    if (!session)
        co_return;
    QPointer self(this);
    setBusy(true);
    const QString voucher = m_voucher.trimmed();
    std::optional<QString> voucherCode;
    if (!voucher.isEmpty())
        voucherCode = voucher.toUpper();
    // The password goes exactly as typed.
    const bool registered = co_await session->registerAccount(
        m_name.trimmed(), m_phone.trimmed(), m_email.trimmed(), m_password, std::move(voucherCode));
    if (!self)
        co_return;
    setBusy(false);
    if (registered)
        emit closeToFirstRequested();
}
