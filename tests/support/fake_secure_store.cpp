/*
 * An in-memory key-value store whose read, write and remove first bump a call counter, then pass
 * through applyFault, which may hold the call until released() or throw StoreFailure, before the
 * hash is touched.
 */
#include "fake_secure_store.h"

#include "services/failures.h"

#include <QCoroSignal>
#include <QPointer>

namespace TestSupport {

FakeSecureStore::FakeSecureStore(QObject *parent)
    : QObject(parent)
{
}

// The fault is passed as a member pointer and re-read after each wake, so a released call acts on
// whatever fault is set at that moment.
QCoro::Task<> FakeSecureStore::applyFault(Fault FakeSecureStore::*fault)
{
    QPointer<FakeSecureStore> self(this);
    while (this->*fault == Fault::Hold) {
        ++m_held;
        co_await qCoro(this, &FakeSecureStore::released);
        if (!self)
            throw StoreFailure(QStringLiteral("The fake keychain went away."));
        --m_held;
    }
    if (this->*fault == Fault::Fail)
        throw StoreFailure(m_failureText);
}

QCoro::Task<std::optional<QString>> FakeSecureStore::read(QString key)
{
    ++m_reads;
    co_await applyFault(&FakeSecureStore::m_readFault);
    co_return value(key);
}

QCoro::Task<> FakeSecureStore::write(QString key, QString value)
{
    ++m_writes;
    co_await applyFault(&FakeSecureStore::m_writeFault);
    // The value reaches the hash only when no fault threw.
    m_values.insert(key, value);
}

QCoro::Task<> FakeSecureStore::remove(QString key)
{
    ++m_removes;
    co_await applyFault(&FakeSecureStore::m_removeFault);
    m_values.remove(key);
}

std::optional<QString> FakeSecureStore::value(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

} // namespace TestSupport
