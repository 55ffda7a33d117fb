#pragma once

#include "services/api_client.h"
#include "services/vpn_tunnel_service.h"

#include <chrono>
#include <functional>
#include <memory>

// How the app builds its backend clients and its tunnel service. The session
// state and the two password-recovery screens build their clients here, each
// over a token store of its own, so they all speak to the same backend.
namespace ClientFactory {

// A new client over a new AuthStorage (on the registered secure store), for
// the configured backend.
std::shared_ptr<ApiClient> makeApiClient();
std::shared_ptr<VpnTunnel> makeTunnelService();

// For tests: a shorter limit per request than the backend client's default,
// and tunnel services of their own making. Pass {} / nullptr to restore.
void setRequestTimeout(std::optional<std::chrono::milliseconds> timeout);
void setTunnelServiceFactory(std::function<std::shared_ptr<VpnTunnel>()> factory);

} // namespace ClientFactory
