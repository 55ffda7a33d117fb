/*
 * Builds the backend client and the tunnel service, with two process-wide overrides that tests
 * set: a request timeout and a tunnel factory. Each make call reads the overrides when it runs, so
 * a setter affects only objects built after it.
 */
#include "services/client_factory.h"

#include "platform/platform.h"
#include "platform/settings.h"

namespace {

// A function-local static is created on first use, so the override exists before any caller
// touches it.
std::optional<std::chrono::milliseconds> &timeoutOverride()
{
    static std::optional<std::chrono::milliseconds> value;
    return value;
}

std::function<std::shared_ptr<VpnTunnel>()> &tunnelFactory()
{
    static std::function<std::shared_ptr<VpnTunnel>()> factory;
    return factory;
}

} // namespace

namespace ClientFactory {

std::shared_ptr<ApiClient> makeApiClient()
{
    return std::make_shared<ApiClient>(AuthStorage(), Settings::apiBaseUrl(),
                                       timeoutOverride().value_or(ApiClient::defaultTimeout));
}

// Tries the test factory first, then the tunnel the host registered, then the default service.
std::shared_ptr<VpnTunnel> makeTunnelService()
{
    if (tunnelFactory())
        return tunnelFactory()();
    // The one the host registered for its platform.
    if (auto tunnel = Platform::vpnTunnel())
        return tunnel;
    return std::make_shared<VpnTunnelService>();
}

void setRequestTimeout(std::optional<std::chrono::milliseconds> timeout) { timeoutOverride() = timeout; }

void setTunnelServiceFactory(std::function<std::shared_ptr<VpnTunnel>()> factory)
{
    tunnelFactory() = std::move(factory);
}

} // namespace ClientFactory
