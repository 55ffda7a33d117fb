#pragma once

#include "database.h"
#include "validation.h"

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
    };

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

private:
    void createSchema();
    Json customerJson(std::int64_t customerId);
    std::string issueToken(std::int64_t customerId, const std::string &deviceName);
    // Applies a voucher to an account; throws the 422 for unknown or used
    // codes under the given field name. Call inside a transaction.
    void applyVoucher(std::int64_t customerId, const std::string &code, const std::string &field);

    Settings settings_;
    std::mutex mutex_;
    Database db_;
    std::string dummyHash_; // verified against when a login names no account
};

// Today's date (UTC) plus days, as "YYYY-MM-DD".
std::string isoDate(std::int64_t daysFromToday = 0);
