#pragma once

#include "database.h"
#include "validation.h"
#include "wireguard.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The development backend's accounts, plans, vouchers, tokens, servers,
// WireGuard peers and password reset codes, kept in one SQLite database.
// Every method is safe to call from the HTTP server's worker threads.
// Refusals are thrown as ApiError.
class Backend
{
public:
    struct Settings
    {
        std::string databasePath = ":memory:";
        // How long a password reset code stays valid, and how many wrong
        // guesses it survives.
        std::int64_t resetCodeSeconds = 15 * 60;
        int resetCodeAttempts = 5;
        // What the handed-out configurations name: the endpoint, whether
        // every address goes through the tunnel (AllowedIPs = 0.0.0.0/0,
        // ::/0) instead of the server's 10.77.<id>.0/24 alone, and a
        // keepalive (0: none) that also makes the first handshake happen
        // as soon as the tunnel is up.
        std::string endpoint = "127.0.0.1:51820";
        bool fullTunnel = false;
        int keepaliveSeconds = 0;
    };

    // One issued configuration as the WireGuard endpoint knows it.
    using Peer = WireGuardEndpoint::Peer;
    // Told the complete list of peers whenever it may have changed; called
    // with the backend's lock held, so calls never overlap or reorder.
    using PeerListener = std::function<void(const std::vector<Peer> &)>;

    struct Voucher
    {
        std::string code;
        std::string packageName;
        std::int64_t days;
    };

    struct DemoData
    {
        std::string email;
        std::string phone;
        std::string password;
        std::vector<Voucher> vouchers; // every unused voucher
    };

    struct Auth
    {
        std::int64_t customerId;
        std::int64_t tokenId;
    };

    explicit Backend(Settings settings);

    // Creates the schema and the demo data on first use, sets the demo
    // account's password (generated when none is given) and makes sure a
    // few unused vouchers exist.
    DemoData seed(const std::optional<std::string> &demoPassword);

    // The account behind an "Authorization: Bearer ..." header value.
    Auth authenticate(const std::string &authorizationHeader);

    Json login(const Json &body);
    Json registerCustomer(const Json &body);
    Json me(const Auth &auth);
    Json servers();
    Json createPeer(const Auth &auth, std::int64_t serverId);
    Json revokePeer(const Auth &auth, std::int64_t serverId);
    Json redeemVoucher(const Auth &auth, const Json &body);
    // The reset code, when one was issued, is handed to announce (the
    // backend's stand-in for sending an e-mail).
    Json forgotPassword(
        const Json &body, const std::function<void(const std::string &, const std::string &)> &announce);
    Json resetPassword(const Json &body);
    Json logout(const Auth &auth);

    // The private key of the backend's own WireGuard endpoint, kept in the
    // database (made on first use). From this call on, configurations name
    // its public key instead of the servers' stand-in keys.
    std::string endpointKey();
    // The endpoint's tunnel addresses: 10.77.<server id>.1 for every server.
    std::vector<std::string> tunnelAddresses();
    // Hands the listener the peers of the database at once (so a restart
    // restores them), then after every change: a configuration handed out
    // or revoked, a sign-out, a password reset (which signs devices out).
    void setPeerListener(PeerListener listener);

private:
    void createSchema();
    Json customerJson(std::int64_t customerId);
    std::string issueToken(std::int64_t customerId, const std::string &deviceName);
    // Applies a voucher to an account; throws the 422 for unknown or used
    // codes under the given field name. Call inside a transaction.
    void applyVoucher(std::int64_t customerId, const std::string &code, const std::string &field);
    std::vector<Peer> peersLocked();
    // Tells the listener; when it fails the change is refused (must) or
    // only reported, the next change putting things right.
    void peersChanged(bool must);

    Settings settings_;
    std::mutex mutex_;
    Database db_;
    std::string dummyHash_;
    std::string endpointPublicKey_;
    PeerListener peerListener_; // verified against when a login names no account
};

// Today's date (UTC) plus days, as "YYYY-MM-DD".
std::string isoDate(std::int64_t daysFromToday = 0);
