/*
 * Registers the platform plug-ins by walking a fixed table of keys and registration functions.
 * Each entry gets a PluginRegistrar bound to the shared key list. Its function publishes one new
 * shared instance through a Platform setter, which also records the key. The returned list
 * therefore follows table order and holds only the keys whose registration reached publish.
 */
#include "plugins/registrant.h"

#include "plugins/desktop_plugins.h"
#include "plugins/keychain_secure_store.h"
#include "services/linux_tunnel_service.h"
#include "services/vpn_tunnel_service.h"

#include <QQuickView>

namespace {

// What a plug-in is given when it registers: the registry it joins and the key
// it is filed under.
class PluginRegistrar
{
public:
    PluginRegistrar(QQuickView &registry, QStringList &registered, QString key)
        : m_registry(registry)
        , m_registered(registered)
        , m_key(std::move(key))
    {
    }

    QQuickView &registry() const { return m_registry; }

    template <typename Interface>
    void publish(void (*setter)(std::shared_ptr<Interface>), std::shared_ptr<Interface> plugin)
    {
        // The setter runs before the key is appended, so a setter that throws leaves its key out
        // of the list.
        setter(std::move(plugin));
        m_registered.append(m_key);
    }

private:
    QQuickView &m_registry;
    QStringList &m_registered;
    QString m_key;
};

void registerSecureStore(PluginRegistrar &registrar)
{
    registrar.publish<SecureStore>(&Platform::setSecureStore, std::make_shared<KeychainSecureStore>());
}

void registerAppInfo(PluginRegistrar &registrar)
{
    registrar.publish<AppInfo>(&Platform::setAppInfo, std::make_shared<ApplicationVersionInfo>());
}

void registerUrlOpener(PluginRegistrar &registrar)
{
    registrar.publish<UrlOpener>(&Platform::setUrlOpener, std::make_shared<DesktopUrlOpener>());
}

// The tunnel of the platform the host is built for.
void registerVpnTunnel(PluginRegistrar &registrar)
{
#ifdef __APPLE__
    registrar.publish<VpnTunnel>(&Platform::setVpnTunnel, std::make_shared<VpnTunnelService>());
#else
    // Every build without __APPLE__ gets the Linux service.
    registrar.publish<VpnTunnel>(&Platform::setVpnTunnel, std::make_shared<LinuxTunnelService>());
#endif
}

} // namespace

QStringList RegisterGeneratedPlugins(QQuickView &registry)
{
    struct Entry
    {
        const char *key;
        void (*registerWith)(PluginRegistrar &);
    };
    // Table order is registration order. Apple and other builds differ only in the last key, and
    // registerVpnTunnel chooses the class under the same condition.
    static constexpr Entry plugins[] = {
        {"KeychainSecureStore", &registerSecureStore},
        {"ApplicationVersionInfo", &registerAppInfo},
        {"DesktopUrlOpener", &registerUrlOpener},
#ifdef __APPLE__
        {"VpnTunnelService", &registerVpnTunnel},
#else
        {"LinuxTunnelService", &registerVpnTunnel},
#endif
    };

    QStringList registered;
    for (const Entry &plugin : plugins) {
        PluginRegistrar registrar(registry, registered, QString::fromLatin1(plugin.key));
        plugin.registerWith(registrar);
    }
    return registered;
}
