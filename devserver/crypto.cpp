/*
 * Wraps libsodium for the backend's secrets: Argon2id password hashes, random tokens, reset codes,
 * voucher codes and passwords, hex SHA-256 digests compared in constant time, and Curve25519 key
 * pairs for WireGuard. The functions keep no state and draw all randomness from randombytes_buf or
 * randombytes_uniform. Encoders size their buffers with libsodium's length macros, which count a
 * terminating NUL, and then trim it off.
 */
#include "crypto.h"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace crypto {

void initCrypto()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

std::string hashPassword(const std::string &password)
{
    std::array<char, crypto_pwhash_STRBYTES> out{};
    // A nonzero result is reported as out of memory. The hash text is NUL-terminated inside
    // crypto_pwhash_STRBYTES, so out.data() yields exactly the hash.
    if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return out.data();
}

bool verifyPassword(const std::string &hash, const std::string &password)
{
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string toBase64(const unsigned char *data, std::size_t size)
{
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    // For a 32-byte key the macro gives 45, which is trimmed to 44 characters.
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::string newToken()
{
    std::array<unsigned char, 30> raw{};
    randombytes_buf(raw.data(), raw.size());
    // 30 bytes encode to 40 characters without padding; the macro's 41 includes the NUL.
    std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.size() - 1);
    return out;
}

std::string digest(const std::string &secret)
{
    std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char *>(secret.data()), secret.size());
    std::string hex(hash.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    hex.resize(hex.size() - 1);
    return hex;
}

bool sameDigest(const std::string &a, const std::string &b)
{
    // The lengths are compared first because sodium_memcmp reads a.size() bytes from both strings.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string newResetCode()
{
    char buffer[8];
    // Values run from 0 to 999999, zero-padded so that 42 becomes "000042"; eight bytes hold the
    // six digits and the NUL.
    std::snprintf(buffer, sizeof buffer, "%06u", static_cast<unsigned>(randombytes_uniform(1000000)));
    return buffer;
}

namespace {

std::string randomText(const char *alphabet, std::size_t alphabetSize, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
        out += alphabet[randombytes_uniform(static_cast<uint32_t>(alphabetSize))];
    return out;
}

} // namespace

std::string newVoucherCode()
{
    // 32 symbols without I, O, 0 or 1, and sizeof minus one drops the NUL. Four groups of four
    // give 19 characters.
    static constexpr char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string code;
    for (int group = 0; group < 4; ++group) {
        if (group > 0)
            code += '-';
        code += randomText(alphabet, sizeof alphabet - 1, 4);
    }
    return code;
}

std::string newPassword()
{
    static constexpr char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    return randomText(alphabet, sizeof alphabet - 1, 12);
}

KeyPair newWireGuardKeys()
{
    std::array<unsigned char, crypto_scalarmult_SCALARBYTES> secret{};
    std::array<unsigned char, crypto_scalarmult_BYTES> pub{};
    randombytes_buf(secret.data(), secret.size());
    // 248 clears the low three bits of the first byte, 127 clears the top bit of the last byte,
    // and 64 sets the bit below it.
    secret[0] &= 248;
    secret[31] &= 127;
    secret[31] |= 64;
    if (crypto_scalarmult_base(pub.data(), secret.data()) != 0)
        throw std::runtime_error("could not derive a WireGuard public key");
    KeyPair keys{toBase64(secret.data(), secret.size()), toBase64(pub.data(), pub.size())};
    sodium_memzero(secret.data(), secret.size());
    return keys;
}

} // namespace crypto
