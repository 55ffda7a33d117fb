#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

// The platform plug-ins through which the app library reaches the system.
// The host registers the real ones at start; tests register fakes.

// Secure key-value store (the login keychain on macOS, the Secret Service on
// Linux). Every failure is raised as StoreFailure.
class SecureStore
{
public:
    virtual ~SecureStore() = default;
    // The stored value, or none when nothing is stored under the key.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Stores the value, replacing any earlier one.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Deletes the value; deleting a missing value succeeds.
    virtual QCoro::Task<> remove(QString key) = 0;
};

// The application's version information.
class AppInfo
{
public:
    virtual ~AppInfo() = default;
    // The short version string, or none when it cannot be read.
    virtual QCoro::Task<std::optional<QString>> version() = 0;
};

// Opens a web address in the user's default browser.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl &url) = 0;
};

class VpnTunnel;

namespace Platform {

void setSecureStore(std::shared_ptr<SecureStore> store);
void setAppInfo(std::shared_ptr<AppInfo> info);
void setUrlOpener(std::shared_ptr<UrlOpener> opener);
// The tunnel of the platform the host is built for (macOS: the osascript
// scripts; Linux: the root helper through pkexec).
void setVpnTunnel(std::shared_ptr<VpnTunnel> tunnel);

// The registered plug-ins. secureStore() hands out a store that fails every
// call with StoreFailure when none is registered; the others give null.
std::shared_ptr<SecureStore> secureStore();
std::shared_ptr<AppInfo> appInfo();
std::shared_ptr<UrlOpener> urlOpener();
std::shared_ptr<VpnTunnel> vpnTunnel();

} // namespace Platform
