/*
 * Keeps the registered platform plug-ins in one function-local static registry: each setter
 * replaces its shared pointer, and each getter hands out a copy of it. Only the secure store has a
 * fallback, a fresh MissingSecureStore that fails every call with StoreFailure. The other getters
 * give null until something is registered.
 */
#include "platform/platform.h"

#include "services/failures.h"
#include "services/vpn_tunnel.h"

namespace {

class MissingSecureStore final : public SecureStore
{
public:
    // The co_return makes this a coroutine, so the StoreFailure thrown above travels through the
    // returned task to whoever awaits it.
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        throw StoreFailure(QStringLiteral("No secure store is available."));
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, QString) override
    {
        throw StoreFailure(QStringLiteral("No secure store is available."));
        co_return;
    }
    QCoro::Task<> remove(QString) override
    {
        throw StoreFailure(QStringLiteral("No secure store is available."));
        co_return;
    }
};

struct Registry
{
    std::shared_ptr<SecureStore> secureStore;
    std::shared_ptr<AppInfo> appInfo;
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<VpnTunnel> vpnTunnel;
};

Registry &registry()
{
    // Built on first use; a function-local static's construction runs only once, even across
    // threads.
    static Registry r;
    return r;
}

} // namespace

namespace Platform {

void setSecureStore(std::shared_ptr<SecureStore> store) { registry().secureStore = std::move(store); }
void setAppInfo(std::shared_ptr<AppInfo> info) { registry().appInfo = std::move(info); }
void setUrlOpener(std::shared_ptr<UrlOpener> opener) { registry().urlOpener = std::move(opener); }
void setVpnTunnel(std::shared_ptr<VpnTunnel> tunnel) { registry().vpnTunnel = std::move(tunnel); }

std::shared_ptr<SecureStore> secureStore()
{
    // A new fallback object on each call; once a store is registered, later calls return that
    // store instead.
    if (!registry().secureStore)
        return std::make_shared<MissingSecureStore>();
    return registry().secureStore;
}

std::shared_ptr<AppInfo> appInfo() { return registry().appInfo; }
std::shared_ptr<UrlOpener> urlOpener() { return registry().urlOpener; }
std::shared_ptr<VpnTunnel> vpnTunnel() { return registry().vpnTunnel; }

} // namespace Platform
