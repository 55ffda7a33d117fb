#pragma once

#include "platform/platform.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

// The bearer token in the secure store, item "auth_token". Any number of
// AuthStorage objects see the same token. Store failures (StoreFailure)
// reach the caller unchanged.
class AuthStorage
{
public:
    // Over the secure store the host registered (Platform::secureStore()).
    AuthStorage();
    explicit AuthStorage(std::shared_ptr<SecureStore> store);

    QCoro::Task<std::optional<QString>> readToken();
    QCoro::Task<> saveToken(QString token);
    QCoro::Task<> clearToken();

    static constexpr const char *tokenKey = "auth_token";

private:
    std::shared_ptr<SecureStore> m_store;
};
