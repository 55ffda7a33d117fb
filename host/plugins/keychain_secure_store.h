#pragma once

#include "platform/platform.h"

#include <chrono>

// The secure store over QtKeychain: the login keychain on macOS, the Secret
// Service on Linux. Items are filed under the service name "TavroVPN"; the
// plaintext fallback is never used. A job that does not answer within the
// time limit fails with StoreFailure instead of hanging the app. The limit is
// generous because a job may be waiting on the system's own prompt (unlock the
// keychain, choose a password for a new keyring) that the customer is typing
// into.
class KeychainSecureStore final : public SecureStore
{
public:
    static constexpr std::chrono::milliseconds defaultJobTimeout{120000};

    explicit KeychainSecureStore(QString service = QStringLiteral("TavroVPN"),
                                 std::chrono::milliseconds jobTimeout = defaultJobTimeout);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
    std::chrono::milliseconds m_jobTimeout;
};
