#include "services/auth_storage.h"

AuthStorage::AuthStorage()
    : m_store(Platform::secureStore())
{
}

AuthStorage::AuthStorage(std::shared_ptr<SecureStore> store)
    : m_store(std::move(store))
{
}

// Each operation is one call of the store; its failures pass through unchanged.
// The store is held by a local copy so the call stays valid even if this
// AuthStorage goes away while it waits.

QCoro::Task<std::optional<QString>> AuthStorage::readToken()
{
    const std::shared_ptr<SecureStore> store = m_store;
    const QString key = QString::fromLatin1(tokenKey);
    const std::optional<QString> token = co_await store->read(key);
    co_return token;
}

QCoro::Task<> AuthStorage::saveToken(QString token)
{
    const std::shared_ptr<SecureStore> store = m_store;
    const QString key = QString::fromLatin1(tokenKey);
    co_await store->write(key, token);
}

QCoro::Task<> AuthStorage::clearToken()
{
    const std::shared_ptr<SecureStore> store = m_store;
    const QString key = QString::fromLatin1(tokenKey);
    co_await store->remove(key);
}
