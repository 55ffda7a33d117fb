/*
 * Holds the checks that fuzz targets run on the app's reply decoding, on hook-line detection in
 * wg-quick configuration files, and on building privileged shell statements. Each target turns raw
 * fuzzer bytes into its input and returns a description of the first broken expectation, or
 * nullopt. decodeReply parses a text reply (status line, headers, blank line, body), passes it to
 * ApiClient::decode, and reads every object it finds as Customer and VpnServer records. hookScan
 * compares containsHookCommands with a separate model of how wg-quick reads keys.
 * privilegedStatement takes a home and a tool folder from the input and compares the statements
 * built for them against a reference script, token by token.
 */
#include "fuzz_checks.h"

#include "models/customer.h"
#include "models/vpn_server.h"
#include "services/failures.h"
#include "shell_words.h"

#include <QCryptographicHash>
#include <QHash>

#include <array>
#include <cmath>
#include <exception>
#include <limits>

namespace FuzzChecks {

using Json = nlohmann::ordered_json;

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// Independent reading of a JSON integer member: a number without fraction or
// exponent within the signed 64-bit range.
std::optional<qint64> integerMember(const Json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end())
        return std::nullopt;
    // An unsigned value above the qint64 maximum reads as absent instead of wrapping to a negative
    // id.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(value);
    }
    // A float such as 1.0 is neither unsigned nor integer in nlohmann::json, so an id written that
    // way reads as absent.
    if (it->is_number_integer())
        return it->get<qint64>();
    return std::nullopt;
}

std::optional<std::string> readRecords(const Json &candidate, const std::string &where)
{
    try {
        // A ShapeFailure is an accepted refusal and ends this attempt quietly; any other exception
        // is a finding.
        const Customer customer = Customer::fromJson(candidate);
        const auto id = integerMember(candidate, "id");
        // An accepted record must carry its id as an exact JSON integer equal to the parsed one.
        // An id of 1.5 or "7" that the parser accepts is reported.
        if (!id || *id != customer.id())
            return "Customer read from " + where + " with an id that is not the JSON integer";
        if (!std::isfinite(customer.monthlyFee()))
            return "Customer read from " + where + " with a monthly fee that is not finite";
        const auto voucher = candidate.find("needs_voucher");
        // A missing or null needs_voucher must leave needsVoucher() false.
        if ((voucher == candidate.end() || voucher->is_null()) && customer.needsVoucher())
            return "Customer read from " + where + " needs a voucher without saying so";
    } catch (const ShapeFailure &) {
    } catch (const AppFailure &failure) {
        return "Customer::fromJson on " + where + " threw " + utf8(failure.typeName());
    } catch (const std::exception &e) {
        return "Customer::fromJson on " + where + " threw std::exception: " + e.what();
    }
    // Both parsers see every candidate; a refusal from Customer does not skip VpnServer.
    try {
        const VpnServer server = VpnServer::fromJson(candidate);
        const auto id = integerMember(candidate, "id");
        if (!id || *id != server.id())
            return "VpnServer read from " + where + " with an id that is not the JSON integer";
    } catch (const ShapeFailure &) {
    } catch (const AppFailure &failure) {
        return "VpnServer::fromJson on " + where + " threw " + utf8(failure.typeName());
    } catch (const std::exception &e) {
        return "VpnServer::fromJson on " + where + " threw std::exception: " + e.what();
    }
    return std::nullopt;
}

// The characters bash's [[:space:]] matches in the C locale and in UTF-8
// locales (glibc and the BSD libc of macOS differ on the no-break spaces, so
// both are in).
bool isBashSpace(char32_t c)
{
    if ((c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680)
        return true;
    if (c >= 0x2000 && c <= 0x200a)
        return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Folds only A–Z, so "postup" matches "PostUp", while any other character must match exactly. name
// is compared byte by byte, which is enough for the ASCII hook names.
bool equalsIgnoringAsciiCase(const std::u32string &key, std::string_view name)
{
    if (key.size() != name.size())
        return false;
    for (size_t k = 0; k < key.size(); ++k) {
        char32_t c = key[k];
        if (c >= U'A' && c <= U'Z')
            c += 32;
        char32_t n = static_cast<unsigned char>(name[k]);
        if (n >= U'A' && n <= U'Z')
            n += 32;
        if (c != n)
            return false;
    }
    return true;
}

const QString toolFolders[2] = {QStringLiteral("/opt/homebrew/bin/"), QStringLiteral("/usr/local/bin/")};
const QString nameFile = QStringLiteral("/var/run/wireguard/tavrovpn.name");

// Refuses lone surrogates, C0 controls other than tab, CR and LF, DEL, the C1 range, and the
// Unicode line and paragraph separators; every other home must be accepted.
bool mustBeRefused(QStringView home)
{
    if (!home.isValidUtf16())
        return true;
    for (QChar c : home) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\t')
            continue;
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

} // namespace

Reply parseReply(const QByteArray &input)
{
    Reply reply;
    // With no newline, the whole input is the status line and the reply has no headers or body.
    qsizetype lineEnd = input.indexOf('\n');
    const QByteArray statusLine = input.left(lineEnd < 0 ? input.size() : lineEnd);
    // Decimal with an optional sign, clamped to int; anything else reads as 0.
    qint64 status = 0;
    bool negative = false;
    qsizetype k = 0;
    if (k < statusLine.size() && statusLine[k] == '-') {
        negative = true;
        ++k;
    }
    // The cap at 2^40 keeps the multiplication from overflowing on long digit runs, and the clamp
    // then turns "99999999999" into INT_MAX. Digits stop at the first non-digit, so "200 OK" reads
    // as 200 and "+200" as 0.
    for (; k < statusLine.size() && statusLine[k] >= '0' && statusLine[k] <= '9'; ++k)
        status = std::min<qint64>(status * 10 + (statusLine[k] - '0'), qint64(1) << 40);
    status = negative ? -status : status;
    reply.status = int(std::clamp<qint64>(status, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    if (lineEnd < 0)
        return reply;

    qsizetype pos = lineEnd + 1;
    // Each header is split at its first colon; lines without one are skipped. Only leading spaces
    // are removed from the value, so a trailing CR stays. A last line without a newline still
    // counts as a header.
    while (pos < input.size()) {
        lineEnd = input.indexOf('\n', pos);
        const QByteArray line = input.mid(pos, lineEnd < 0 ? -1 : lineEnd - pos);
        pos = lineEnd < 0 ? input.size() : lineEnd + 1;
        if (line.isEmpty())
            break; // the blank line before the body
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        QByteArray value = line.mid(colon + 1);
        while (value.startsWith(' '))
            value.remove(0, 1);
        reply.headers.append({line.left(colon), value});
    }
    // Everything after the blank line is the body; without a blank line, pos is already at the end
    // and the body is empty.
    reply.body = input.mid(pos);
    return reply;
}

std::optional<std::string> decodeReply(const std::uint8_t *data, std::size_t size)
{
    const Reply reply = parseReply(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    Json object;
    try {
        // An ApiException is expected only for non-2xx statuses, and its message must be valid
        // UTF-16. DecodingFailure and ShapeFailure are accepted refusals at any status.
        object = ApiClient::decode(reply.status, reply.headers, reply.body);
    } catch (const ApiException &e) {
        if (isSuccess(reply.status))
            return "ApiException for status " + std::to_string(reply.status);
        if (!e.message().isValidUtf16())
            return "ApiException message is not valid text";
        return std::nullopt;
    } catch (const DecodingFailure &) {
        return std::nullopt;
    } catch (const ShapeFailure &) {
        return std::nullopt;
    } catch (const AppFailure &failure) {
        return "decode threw " + utf8(failure.typeName()) + ": " + utf8(failure.text());
    } catch (const std::exception &e) {
        return std::string("decode threw std::exception: ") + e.what();
    } catch (...) {
        return "decode threw something that is not an exception";
    }
    // A returned value is only acceptable for a 2xx status and must be a JSON object.
    if (!isSuccess(reply.status))
        return "decode returned an object for status " + std::to_string(reply.status);
    if (!object.is_object())
        return "decode returned something other than an object";

    // The top-level object, each object member and each object element of an array member are
    // tried as records, one level deep.
    if (auto problem = readRecords(object, "the reply"))
        return problem;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string where = "member \"" + it.key() + "\"";
        if (it->is_object()) {
            if (auto problem = readRecords(*it, where))
                return problem;
        } else if (it->is_array()) {
            for (const Json &element : *it) {
                if (element.is_object()) {
                    if (auto problem = readRecords(element, "an element of " + where))
                        return problem;
                }
            }
        }
    }
    return std::nullopt;
}

bool wgQuickSeesHook(const QByteArray &fileBytes)
{
    static constexpr std::array<std::string_view, 4> hooks{"PreUp", "PostUp", "PreDown", "PostDown"};
    // read -r splits at line feeds only and drops NUL bytes; the last line
    // counts even without a line feed.
    for (QByteArray line : fileBytes.split('\n')) {
        // NULs are removed before the comment and key cuts, so "Post\0Up = x" counts as PostUp.
        line.replace('\0', QByteArray());
        // The key is what precedes the first "#", then what precedes the first "="; the value is
        // never looked at.
        const qsizetype hash = line.indexOf('#');
        if (hash >= 0)
            line.truncate(hash);
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0)
            line.truncate(eq);
        std::u32string key;
        // Invalid UTF-8 turns into replacement characters, which are neither bash spaces nor ASCII
        // letters, so they can never complete a hook name.
        for (char32_t c : QString::fromUtf8(line).toUcs4())
            key += c;
        // Surrounding bash spaces are trimmed, so " PostUp\t= x" matches.
        while (!key.empty() && isBashSpace(key.front()))
            key.erase(0, 1);
        while (!key.empty() && isBashSpace(key.back()))
            key.pop_back();
        for (const auto hook : hooks) {
            if (equalsIgnoringAsciiCase(key, hook))
                return true;
        }
    }
    return false;
}

std::optional<std::string> hookScan(const std::uint8_t *data, std::size_t size)
{
    // The configuration text reaches the app as a JSON string, which is
    // always valid UTF-8; the app writes it back out as UTF-8.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    // Only a hook that wg-quick would see but containsHookCommands missed is a finding; an extra
    // detection passes.
    const bool found = TunnelScripts::containsHookCommands(text);
    if (!found && wgQuickSeesHook(text.toUtf8()))
        return "wg-quick would run a hook line that containsHookCommands missed";
    return std::nullopt;
}

QString confFileFor(const QString &home)
{
    return home + QStringLiteral("/Library/Application Support/TavroVPN/tavrovpn.conf");
}

QString homeFromInput(const QByteArray &input, TunnelScripts::Paths *paths)
{
    // The first byte is the mode. Bit 0 reads the rest as little-endian UTF-16 pairs, dropping an
    // odd last byte, so lone surrogates can be built; otherwise the rest is UTF-8. Bit 1 picks the
    // tool folder, so mode 3 means UTF-16 and the second folder. Empty input is mode 0 with home
    // "".
    const unsigned char mode = input.isEmpty() ? 0 : static_cast<unsigned char>(input[0]);
    const QByteArray rest = input.mid(1);
    QString home;
    if (mode & 1) {
        home.resize(rest.size() / 2);
        for (qsizetype k = 0; k < home.size(); ++k)
            home[k] = QChar(
                char16_t(static_cast<unsigned char>(rest[2 * k]) | (static_cast<unsigned char>(rest[2 * k + 1]) << 8)));
    } else {
        home = QString::fromUtf8(rest);
    }
    if (paths) {
        const QString &folder = toolFolders[(mode >> 1) & 1];
        *paths = TunnelScripts::Paths{
            folder + QStringLiteral("bash"), folder + QStringLiteral("wg-quick"), confFileFor(home), nameFile};
    }
    return home;
}

TunnelScripts::ConfigDigest digestFor(const QByteArray &input)
{
    // The digest covers the whole input, mode byte included, so each input has its own
    // ConfigDigest.
    return {QCryptographicHash::hash(input, QCryptographicHash::Sha256), qint64(input.size())};
}

std::optional<QString> checkStatement(const QString &statement, const TunnelScripts::Paths &paths,
    TunnelScripts::Operation operation, const TunnelScripts::ConfigDigest &digest)
{
    // The statement must decode back to a script, and ShellWords::checkScript must accept that
    // script with the four paths it may name.
    const std::optional<QString> script = ShellWords::scriptOfStatement(statement);
    if (!script)
        return QStringLiteral("the statement is not a strictly valid do shell script literal");
    if (auto problem = ShellWords::checkScript(*script, {paths.bash, paths.wgQuick, paths.confFile, paths.copyFolder}))
        return problem;

    // Word for word the script of an ordinary home, but for the path itself.
    TunnelScripts::Paths plain = paths;
    // A fixed home makes the configuration path the only expected difference between the reference
    // and the actual tokens.
    plain.confFile = confFileFor(QStringLiteral("/Users/tavro"));
    // Split once per tool folder and operation (the fuzzer runs this a lot).
    static QHash<QString, QList<ShellWords::Token>> references;
    // The key holds every input to the reference script except confFile, which plain fixes; the
    // digest is part of it because connectScript takes the digest.
    const QString key = plain.bash + u'\n' + plain.wgQuick + u'\n' + plain.nameFile + u'\n' + plain.copyFolder + u'\n'
        + QString::number(int(operation)) + u'\n' + QString::fromLatin1(digest.sha256.toHex()) + u'\n'
        + QString::number(digest.size);
    auto cached = references.find(key);
    if (cached == references.end()) {
        const QString reference = operation == TunnelScripts::Operation::Connect
            ? TunnelScripts::connectScript(plain, digest)
            : TunnelScripts::disconnectScript(plain);
        cached = references.insert(key, ShellWords::split(reference).tokens);
    }
    const QList<ShellWords::Token> &expected = *cached;
    const auto actual = ShellWords::split(*script).tokens;
    if (expected.size() != actual.size())
        return QStringLiteral("the script has %1 tokens instead of %2").arg(actual.size()).arg(expected.size());
    for (qsizetype k = 0; k < expected.size(); ++k) {
        const ShellWords::Token &want = expected[k];
        const ShellWords::Token &got = actual[k];
        // At the configuration path's position, the token must be a word that is fully quoted,
        // does not expand, and equals the real path; every other token must equal the reference.
        if (want.kind == ShellWords::Token::Kind::Word && want.value == plain.confFile) {
            if (got.kind != want.kind || got.value != paths.confFile || !got.fullyQuoted || got.expands)
                return QStringLiteral("token %1 is not the configuration path: %2").arg(k).arg(got.raw);
        } else if (got != want) {
            return QStringLiteral("token %1 is %2 instead of %3").arg(k).arg(got.raw, want.raw);
        }
    }
    return std::nullopt;
}

std::optional<std::string> privilegedStatement(const std::uint8_t *data, std::size_t size)
{
    TunnelScripts::Paths paths;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString home = homeFromInput(input, &paths);
    const TunnelScripts::ConfigDigest digest = digestFor(input);
    // Both operations are checked for each input; the disconnect statement never depends on the
    // home, so it must always be built.
    for (const auto operation : {TunnelScripts::Operation::Connect, TunnelScripts::Operation::Disconnect}) {
        const bool connecting = operation == TunnelScripts::Operation::Connect;
        const QString script
            = connecting ? TunnelScripts::connectScript(paths, digest) : TunnelScripts::disconnectScript(paths);
        const std::optional<QString> statement = TunnelScripts::administratorStatement(script);
        const char *name = connecting ? "connect" : "disconnect";
        // Only the connect script holds the user's path.
        const bool refuse = connecting && mustBeRefused(home);
        // An absent statement is correct only for a home that mustBeRefused flags; a home
        // containing a tab must build, one containing \x01 must not.
        if (!statement) {
            if (!refuse)
                return std::string("the ") + name + " statement was refused for a home that can be written safely";
            continue;
        }
        if (refuse)
            return std::string("the ") + name + " statement was built for a home with unsafe characters";
        // The statement must decode to exactly the script it was built from.
        if (ShellWords::scriptOfStatement(*statement) != script)
            return std::string("the ") + name + " statement does not decode to its script";
        // The disconnect script must not contain the user's configuration path.
        if (!connecting && script.contains(paths.confFile))
            return std::string("the disconnect statement names the user's file");
        if (auto problem = checkStatement(*statement, paths, operation, digest))
            return std::string("the ") + name + " statement: " + utf8(*problem);
    }
    return std::nullopt;
}

} // namespace FuzzChecks
