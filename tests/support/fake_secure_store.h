#pragma once

#include "platform/platform.h"

#include <QHash>
#include <QObject>
#include <QString>

namespace TestSupport {

// An in-memory SecureStore with fault injection, for tests that need a store
// failure or a store that never answers (the real Secret Service is used
// everywhere else, see KeychainSecureStore).
//
//   auto store = std::make_shared<TestSupport::FakeSecureStore>();
//   store->setValue("auth_token", "t1");
//   store->setReadFault(TestSupport::FakeSecureStore::Fault::Fail);   // read() throws StoreFailure
//   store->setWriteFault(TestSupport::FakeSecureStore::Fault::Hold);  // write() waits for release()
//   AuthStorage storage(store);
//
// Faults apply to every later call until changed. A held call waits until
// release() and then acts on the fault set at that time (so set the fault to
// None before release() to let held calls succeed).
class FakeSecureStore : public QObject, public SecureStore
{
    Q_OBJECT

public:
    enum class Fault {
        None, // behave like a working store
        Fail, // throw StoreFailure(failureText())
        Hold, // never answer, until release()
    };

    explicit FakeSecureStore(QObject *parent = nullptr);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    void setReadFault(Fault fault) { m_readFault = fault; }
    void setWriteFault(Fault fault) { m_writeFault = fault; }
    void setRemoveFault(Fault fault) { m_removeFault = fault; }
    // The same fault for read, write and remove.
    void setFault(Fault fault) { m_readFault = m_writeFault = m_removeFault = fault; }
    void setFailureText(const QString &text) { m_failureText = text; }
    QString failureText() const { return m_failureText; }

    // Wakes every held call.
    void release() { emit released(); }
    // Calls currently held.
    int heldCalls() const { return m_held; }

    // Direct access to the stored values, bypassing faults and counters.
    std::optional<QString> value(const QString &key) const;
    void setValue(const QString &key, const QString &value) { m_values.insert(key, value); }
    void clear() { m_values.clear(); }

    // How many times read, write and remove were called (held calls included).
    int readCount() const { return m_reads; }
    int writeCount() const { return m_writes; }
    int removeCount() const { return m_removes; }

signals:
    void released();

private:
    QCoro::Task<> applyFault(Fault FakeSecureStore::*fault);

    QHash<QString, QString> m_values;
    Fault m_readFault = Fault::None;
    Fault m_writeFault = Fault::None;
    Fault m_removeFault = Fault::None;
    QString m_failureText = QStringLiteral("The fake keychain refused the request.");
    int m_held = 0;
    int m_reads = 0;
    int m_writes = 0;
    int m_removes = 0;
};

} // namespace TestSupport
