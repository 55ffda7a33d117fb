#pragma once

#include <string>

// The few cryptographic helpers the development backend needs, all on top of
// libsodium. Call initCrypto() once before anything else.
namespace crypto {

void initCrypto();

// Argon2id hash in the usual "$argon2id$..." text form (interactive limits).
std::string hashPassword(const std::string &password);
// True when password matches a hash made by hashPassword.
bool verifyPassword(const std::string &hash, const std::string &password);

// A fresh bearer token: 40 characters of URL-safe base64 (240 random bits).
std::string newToken();
// The form a token, or a reset code, is stored in: hex SHA-256.
std::string digest(const std::string &secret);
// Constant-time comparison of two digests.
bool sameDigest(const std::string &a, const std::string &b);

// Six decimal digits, uniformly random, leading zeros kept.
std::string newResetCode();
// A voucher code of the form XXXX-XXXX-XXXX-XXXX (letters and digits that
// cannot be mistaken for each other).
std::string newVoucherCode();
// A random password for the demo account.
std::string newPassword();

struct KeyPair
{
    std::string privateKey; // base64, 44 characters
    std::string publicKey; // base64, 44 characters
};
// A WireGuard (Curve25519) key pair, the private key clamped as wg genkey does.
KeyPair newWireGuardKeys();

std::string toBase64(const unsigned char *data, std::size_t size);

} // namespace crypto
