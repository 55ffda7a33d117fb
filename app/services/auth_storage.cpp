#include "services/auth_storage.h"

#include "platform/logging.h"

#include <exception>

AuthStorage::AuthStorage()
    : m_store(Platform::secureStore())
{
}

AuthStorage::AuthStorage(std::shared_ptr<SecureStore> store)
    : m_store(std::move(store))
{
}

// Each operation is one call of the store; its failures pass through unchanged
// and are logged on the way (with the store's own text, never the token).
// The store is held by a local copy so the call stays valid even if this
// AuthStorage goes away while it waits.

QCoro::Task<std::optional<QString>> AuthStorage::readToken()
{
    const std::shared_ptr<SecureStore> store = m_store;
    const QString key = QString::fromLatin1(tokenKey);
    std::optional<QString> token;
    std::exception_ptr failure;
    try {
        token = co_await store->read(key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qCWarning(lcStore).noquote() << "reading the token failed:" << Logging::describeFailure(failure);
        std::rethrow_exception(failure);
    }
    qCDebug(lcStore) << "token read:" << (token ? "one is stored" : "none stored");
    co_return token;
}

QCoro::Task<> AuthStorage::saveToken(QString token)
{
    const std::shared_ptr<SecureStore> store = m_store;
    const QString key = QString::fromLatin1(tokenKey);
    std::exception_ptr failure;
    try {
        co_await store->write(key, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qCWarning(lcStore).noquote() << "saving the token failed:" << Logging::describeFailure(failure, {token});
        std::rethrow_exception(failure);
    }
    qCInfo(lcStore) << "token saved";
}

QCoro::Task<> AuthStorage::clearToken()
{
    const std::shared_ptr<SecureStore> store = m_store;
    const QString key = QString::fromLatin1(tokenKey);
    std::exception_ptr failure;
    try {
        co_await store->remove(key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qCWarning(lcStore).noquote() << "deleting the token failed:" << Logging::describeFailure(failure);
        std::rethrow_exception(failure);
    }
    qCInfo(lcStore) << "token deleted";
}
