/*
 * Handles the development backend's requests over one SQLite database. Every public method except
 * the constructor takes mutex_ with a lock_guard, runs prepared statements, and returns JSON or
 * throws ApiError. The constructor opens the database and creates or checks the schema. seed fills
 * servers, packages, the demo account and vouchers. Requests pass through authenticate, which
 * turns a bearer token into an Auth, and then reach handlers that share customerJson, issueToken
 * and applyVoucher, which expect the lock to be held already. Changes to peers reach an optional
 * listener through peersChanged, which reads the full list with peersLocked.
 */
#include "backend.h"

#include "crypto.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

namespace {

// Stored in SQLite's user_version: createSchema builds tables only when it reads 0, returns at
// this value, and refuses any other.
constexpr int schemaVersion = 1;

// Used as both the message and the login field error of a failed login, whether the login was
// unknown or the password wrong.
const char *const credentialsText = "These credentials do not match our records.";
// The reason customerJson gives when an account has no package.
const char *const pendingReason = "Your account has no active plan yet. Redeem a voucher to start.";
// Every rejected reset gets this text (no code, expired, no attempts left or a wrong code), so the
// answers don't tell these cases apart.
const char *const resetCodeText = "This password reset code is invalid or has expired.";

const char *const demoEmail = "demo@example.com";
const char *const demoPhone = "+15550100";
// seed tops the unused vouchers up to this many on each start.
constexpr std::size_t demoVoucherCount = 3;

std::int64_t now()
{
    // Seconds since the epoch, used for created_at, redeemed_at, last_used_at and reset-code
    // expiry.
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string formatDate(std::chrono::sys_days day)
{
    const std::chrono::year_month_day ymd{day};
    // A four-digit year gives ten characters plus the terminator; snprintf truncates rather than
    // overruns if the year is wider.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer;
}

std::chrono::sys_days today()
{
    // Flooring system_clock to whole days gives the current UTC date, so date comparisons
    // elsewhere ignore the time of day.
    return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

// "YYYY-MM-DD" as a day; dates are only ever written by this program.
std::chrono::sys_days parseDate(const std::string &text)
{
    int year = 0;
    unsigned month = 0, day = 0;
    std::sscanf(text.c_str(), "%d-%u-%u", &year, &month, &day);
    // Reads back exactly what formatDate writes.
    return std::chrono::sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
}

std::string trimmed(const std::string &text)
{
    // Returns an empty string when text is all spaces, tabs or line breaks; otherwise "  ab \n"
    // becomes "ab".
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string upper(std::string text)
{
    // Only ASCII a to z are shifted by 32 to upper case; every other byte, including those of
    // multibyte characters, passes through unchanged.
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return text;
}

bool plausiblePhone(const std::string &phone)
{
    // Digits are counted, and besides them only space, plus, minus, parentheses and dots are
    // allowed. "+1 (555) 0100" has eight digits and passes, "12a456" fails at the letter, and
    // "12-34" fails with four digits.
    int digits = 0;
    for (char c : phone) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (std::string_view(" +-().").find(c) == std::string_view::npos)
            return false;
    }
    return digits >= 6;
}

bool sixDigits(const std::string &code)
{
    // Exactly six ASCII digits with no padding: "012345" passes, while " 12345" and "1234567"
    // fail.
    return code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A seed row for the servers table; status is copied verbatim into the API's server list.
struct DemoServer
{
    const char *name;
    const char *location;
    const char *countryCode;
    const char *flag;
    const char *status;
};

const DemoServer demoServers[] = {
    {"Frankfurt #1", "Frankfurt, Germany", "DE", "\U0001F1E9\U0001F1EA", "online"},
    {"Amsterdam #1", "Amsterdam, Netherlands", "NL", "\U0001F1F3\U0001F1F1", "online"},
    {"New York #1", "New York, United States", "US", "\U0001F1FA\U0001F1F8", "online"},
    {"Singapore #1", "Singapore", "SG", "\U0001F1F8\U0001F1EC", "online"},
};

// A seed row for the packages table; days is how long a voucher for the package extends a plan.
struct DemoPackage
{
    const char *name;
    double monthlyFee;
    std::int64_t days;
};

// Insertion order fixes the ids, and seed picks voucher packages by their position in id order.
const DemoPackage demoPackages[] = {
    {"Basic", 4.99, 30},
    {"Premium", 9.99, 30},
    {"Premium Quarterly", 8.99, 90},
};

} // namespace

// A negative offset gives a past date; isoDate(30) is thirty days from today, UTC.
std::string isoDate(std::int64_t daysFromToday)
{
    return formatDate(today() + std::chrono::days{daysFromToday});
}

// settings_ is declared before db_, so it is already initialised when db_ opens databasePath.
Backend::Backend(Settings settings)
    : settings_(std::move(settings))
    , db_(settings_.databasePath)
{
    // Hashes a random password nobody knows. login verifies against this hash when no account
    // matches, so the slow hash runs either way.
    dummyHash_ = crypto::hashPassword(crypto::newPassword());
    createSchema();
}

void Backend::createSchema()
{
    // A fresh database reports user_version 0.
    auto version = db_.prepare("PRAGMA user_version");
    version.step();
    const std::int64_t existing = version.integer(0);
    if (existing == schemaVersion)
        return;
    if (existing != 0)
        throw std::runtime_error("the database was made by another version of this program; delete it to start over");
    // The version is set inside the same transaction as the tables and committed last, so version
    // 1 never appears without the tables.
    Transaction transaction(db_);
    // email may be null but is unique regardless of case, while phone is required and unique.
    // Peers are unique per token and server and per server and host, which createPeer's host
    // allocation relies on.
    db_.exec(R"sql(
CREATE TABLE packages(
    id INTEGER PRIMARY KEY, name TEXT NOT NULL, monthly_fee REAL NOT NULL, days INTEGER NOT NULL);
CREATE TABLE customers(
    id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT UNIQUE COLLATE NOCASE, phone TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL, package_id INTEGER REFERENCES packages(id), start_date TEXT, expiry_date TEXT,
    created_at INTEGER NOT NULL);
CREATE TABLE vouchers(
    id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, package_id INTEGER NOT NULL REFERENCES packages(id),
    redeemed_by INTEGER REFERENCES customers(id), redeemed_at INTEGER);
CREATE TABLE tokens(
    id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
    token_hash TEXT NOT NULL UNIQUE, device_name TEXT NOT NULL, created_at INTEGER NOT NULL, last_used_at INTEGER);
CREATE TABLE servers(
    id INTEGER PRIMARY KEY, name TEXT NOT NULL, location TEXT NOT NULL, country_code TEXT, flag TEXT,
    status TEXT NOT NULL, public_key TEXT NOT NULL);
CREATE TABLE peers(
    id INTEGER PRIMARY KEY, token_id INTEGER NOT NULL REFERENCES tokens(id) ON DELETE CASCADE,
    server_id INTEGER NOT NULL REFERENCES servers(id), public_key TEXT NOT NULL, host INTEGER NOT NULL,
    created_at INTEGER NOT NULL, UNIQUE(token_id, server_id), UNIQUE(server_id, host));
CREATE TABLE reset_codes(
    id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
    code_hash TEXT NOT NULL, expires_at INTEGER NOT NULL, attempts_left INTEGER NOT NULL,
    used INTEGER NOT NULL DEFAULT 0);
)sql");
    db_.exec("PRAGMA user_version = " + std::to_string(schemaVersion));
    transaction.commit();
}

Backend::DemoData Backend::seed(const std::optional<std::string> &demoPassword)
{
    // The demo password is the given one or else a fresh random one. It is hashed before the lock
    // is taken, keeping the slow hash out of the critical section.
    DemoData demo{demoEmail, demoPhone, demoPassword.value_or(crypto::newPassword()), {}};
    const std::string hash = crypto::hashPassword(demo.password);

    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    // Table names come only from string literals in this function, so the concatenated SQL carries
    // no request input.
    auto count = [this](const char *table) {
        auto statement = db_.prepare(std::string("SELECT count(*) FROM ") + table);
        statement.step();
        return statement.integer(0);
    };
    // Servers and packages are inserted only into empty tables, so a database reused across starts
    // keeps its rows and ids.
    if (count("servers") == 0) {
        for (const DemoServer &server : demoServers) {
            // The servers' private keys are not needed: without a WireGuard
            // endpoint of its own (--wg-interface) nothing answers on the
            // endpoint the configurations name, and with one its key serves.
            db_.prepare("INSERT INTO servers(name, location, country_code, flag, status, public_key) "
                        "VALUES(?, ?, ?, ?, ?, ?)")
                .bind({server.name, server.location, server.countryCode, server.flag, server.status,
                    crypto::newWireGuardKeys().publicKey})
                .run();
        }
    }
    if (count("packages") == 0) {
        for (const DemoPackage &package : demoPackages) {
            db_.prepare("INSERT INTO packages(name, monthly_fee, days) VALUES(?, ?, ?)")
                .bind({package.name, package.monthlyFee, package.days})
                .run();
        }
    }

    // The demo account: its password is set on every start, and its plan is
    // renewed whenever it has run out, so it can always connect.
    auto findDemo = [this, &demo] {
        // Yields the demo id and its expiry_date, which is null until a plan has been given.
        auto find = db_.prepare("SELECT id, expiry_date FROM customers WHERE email = ?");
        find.bind({demo.email});
        return find.step() ? std::optional(std::pair(find.integer(0), find.optionalText(1))) : std::nullopt;
    };
    // The account is inserted without a plan; the expiry check below gives it one straight away.
    if (!findDemo()) {
        db_.prepare("INSERT INTO customers(name, email, phone, password_hash, created_at) VALUES(?, ?, ?, ?, ?)")
            .bind({"Demo Customer", demo.email, demo.phone, hash, now()})
            .run();
    }
    // Looked up again, so the same path serves a newly inserted account and an existing one.
    const auto [demoId, expiry] = *findDemo();
    db_.prepare("UPDATE customers SET password_hash = ? WHERE id = ?").bind({hash, demoId}).run();
    // An account with no expiry, or one before today, gets Premium from today for 30 days; a plan
    // that expires today still counts as running.
    if (!expiry || parseDate(*expiry) < today()) {
        db_.prepare("UPDATE customers SET package_id = (SELECT id FROM packages WHERE name = 'Premium'), "
                    "start_date = ?, expiry_date = ? WHERE id = ?")
            .bind({isoDate(0), isoDate(30), demoId})
            .run();
    }

    // Lists the unused vouchers in insertion order with their package name and days, as DemoData
    // returns them.
    const auto unused = [this] {
        std::vector<Voucher> vouchers;
        auto statement = db_.prepare("SELECT v.code, p.name, p.days FROM vouchers v JOIN packages p "
                                     "ON p.id = v.package_id WHERE v.redeemed_by IS NULL ORDER BY v.id");
        while (statement.step())
            vouchers.push_back({statement.text(0), statement.text(1), statement.integer(2)});
        return vouchers;
    };
    // Counting starts at the unused vouchers already present. With one left, i takes 1 and 2, and
    // OFFSET picks the second and third package by id, so the demo set cycles through the
    // packages.
    for (std::size_t i = unused().size(); i < demoVoucherCount; ++i) {
        db_.prepare("INSERT INTO vouchers(code, package_id) "
                    "VALUES(?, (SELECT id FROM packages ORDER BY id LIMIT 1 OFFSET ?))")
            .bind({crypto::newVoucherCode(), static_cast<std::int64_t>(i % std::size(demoPackages))})
            .run();
    }
    // Read back so the caller sees the old and new unused vouchers alike.
    demo.vouchers = unused();
    transaction.commit();
    return demo;
}

Backend::Auth Backend::authenticate(const std::string &header)
{
    // Matched case-insensitively below, including the trailing space.
    static const std::string scheme = "bearer ";
    // Also rejects "Bearer " with nothing after it: a header of seven characters or fewer cannot
    // carry a token.
    if (header.size() <= scheme.size())
        throw ApiError::unauthenticated();
    std::string prefix = header.substr(0, scheme.size());
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::tolower(c); });
    // Trimming turns "Bearer   abc " into "abc". Only digests are stored, so the token is found by
    // hashing it.
    const std::string token = trimmed(header.substr(scheme.size()));
    if (prefix != scheme || token.empty())
        throw ApiError::unauthenticated();

    std::lock_guard lock(mutex_);
    auto find = db_.prepare("SELECT id, customer_id FROM tokens WHERE token_hash = ?");
    find.bind({crypto::digest(token)});
    if (!find.step())
        throw ApiError::unauthenticated();
    // The columns come back as id then customer_id, while Auth takes customerId first.
    const Auth auth{find.integer(1), find.integer(0)};
    // Each successful call stamps the token's last use.
    db_.prepare("UPDATE tokens SET last_used_at = ? WHERE id = ?").bind({now(), auth.tokenId}).run();
    return auth;
}

Json Backend::customerJson(std::int64_t customerId)
{
    // The left join keeps accounts with no package, whose package columns come back null.
    auto row = db_.prepare("SELECT c.id, c.name, c.email, c.phone, p.name, p.monthly_fee, c.start_date, "
                           "c.expiry_date FROM customers c LEFT JOIN packages p ON p.id = c.package_id "
                           "WHERE c.id = ?");
    row.bind({customerId});
    // A token whose account row is gone is treated as signed out.
    if (!row.step())
        throw ApiError::unauthenticated();
    const auto package = row.optionalText(4);
    const auto expiry = row.optionalText(7);
    // No package gives pending, and an expiry before today gives expired, so a plan ending today
    // is still active. can_connect and needs_voucher follow from status.
    std::string status = "active";
    Json reason = nullptr;
    if (!package) {
        status = "pending";
        reason = pendingReason;
    } else if (expiry && parseDate(*expiry) < today()) {
        status = "expired";
        reason = "Your plan expired on " + *expiry + ". Redeem a voucher to renew it.";
    }
    auto nullable = [](const std::optional<std::string> &value) { return value ? Json(*value) : Json(nullptr); };
    // monthly_fee is 0 rather than null for accounts with no package.
    return Json{{"id", row.integer(0)}, {"name", row.text(1)}, {"email", nullable(row.optionalText(2))},
        {"phone", row.text(3)}, {"package_name", nullable(package)}, {"monthly_fee", package ? row.real(5) : 0.0},
        {"status", status}, {"can_connect", status == "active"}, {"connect_blocked_reason", reason},
        {"start_date", nullable(row.optionalText(6))}, {"expiry_date", nullable(expiry)},
        {"needs_voucher", status != "active"}};
}

std::string Backend::issueToken(std::int64_t customerId, const std::string &deviceName)
{
    // Expects mutex_ to be held by the caller. The raw token goes only to the client, and the
    // table keeps its digest for authenticate to match.
    const std::string token = crypto::newToken();
    db_.prepare("INSERT INTO tokens(customer_id, token_hash, device_name, created_at) VALUES(?, ?, ?, ?)")
        .bind({customerId, crypto::digest(token), deviceName, now()})
        .run();
    return token;
}

Json Backend::login(const Json &body)
{
    Validator validator(body);
    // The rules are chained on the validator; check throws when any rule failed, so nothing below
    // runs for an invalid body.
    validator.required("login").required("password").required("device_name").maxLength("device_name", 255);
    validator.check();
    const std::string login = trimmed(validator.text("login"));

    std::optional<std::int64_t> customerId;
    std::string hash = dummyHash_;
    {
        // The lock covers only the lookup. Password verification runs without it, so a slow hash
        // doesn't stall other requests.
        std::lock_guard lock(mutex_);
        // ?1 is bound once and compared with both columns, so either the email (case-insensitive
        // through the column's NOCASE collation) or the exact phone signs in.
        auto find = db_.prepare("SELECT id, password_hash FROM customers WHERE email = ?1 OR phone = ?1");
        find.bind({login});
        if (find.step()) {
            customerId = find.integer(0);
            hash = find.text(1);
        }
    }
    // Unknown logins are checked against a dummy hash so that both answers
    // take the same time.
    const bool matches = crypto::verifyPassword(hash, validator.text("password"));
    // An unknown login and a wrong password give the same 422, with the error under login.
    if (!customerId || !matches)
        throw ApiError{422, Json{{"message", credentialsText}, {"errors", {{"login", {credentialsText}}}}}};

    // The lock is taken again to issue the token and read the account.
    std::lock_guard lock(mutex_);
    const std::string token = issueToken(*customerId, validator.text("device_name"));
    return Json{{"token", token}, {"customer", customerJson(*customerId)}};
}

void Backend::applyVoucher(std::int64_t customerId, const std::string &rawCode, const std::string &field)
{
    // Codes are compared trimmed and upper-cased: " abc-12 " looks up "ABC-12".
    const std::string code = upper(trimmed(rawCode));
    auto find = db_.prepare("SELECT v.id, v.redeemed_by, v.package_id, p.days FROM vouchers v JOIN packages p "
                            "ON p.id = v.package_id WHERE v.code = ?");
    find.bind({code});
    if (!find.step())
        throw ApiError::invalid(field, "This voucher code is invalid.");
    // redeemed_by is set once a voucher has been used.
    if (!find.isNull(1))
        throw ApiError::invalid(field, "This voucher code has already been used.");
    const std::int64_t voucherId = find.integer(0);
    const std::int64_t packageId = find.integer(2);
    const std::int64_t days = find.integer(3);

    auto current = db_.prepare("SELECT package_id, start_date, expiry_date FROM customers WHERE id = ?");
    current.bind({customerId});
    current.step();
    const auto start = current.optionalText(1);
    const auto expiry = current.optionalText(2);
    // The default covers no plan, an expired plan, or missing dates: the plan starts today and
    // runs for days from today.
    std::string newStart = isoDate(0);
    std::string newExpiry = isoDate(days);
    // A plan that is still running is extended from its expiry date.
    if (!current.isNull(0) && start && expiry && parseDate(*expiry) >= today()) {
        newStart = *start;
        // An expiry in 10 days plus a 30-day voucher gives an expiry in 40 days, and the original
        // start date is kept.
        newExpiry = formatDate(parseDate(*expiry) + std::chrono::days{days});
    }
    // The voucher's package replaces the current one even when the plan is extended.
    db_.prepare("UPDATE customers SET package_id = ?, start_date = ?, expiry_date = ? WHERE id = ?")
        .bind({packageId, newStart, newExpiry, customerId})
        .run();
    // Marking the voucher redeemed inside the caller's transaction keeps it from being applied a
    // second time.
    db_.prepare("UPDATE vouchers SET redeemed_by = ?, redeemed_at = ? WHERE id = ?")
        .bind({customerId, now(), voucherId})
        .run();
}

Json Backend::registerCustomer(const Json &body)
{
    Validator validator(body);
    validator.required("name").maxLength("name", 255);
    validator.required("phone").maxLength("phone", 32).rule("phone", plausiblePhone, "The phone format is invalid.");
    validator.required("email").email("email").maxLength("email", 255);
    validator.required("password").minLength("password", 6);
    validator.optional("voucher_code");
    validator.required("device_name").maxLength("device_name", 255);

    const std::string name = trimmed(validator.text("name"));
    const std::string phone = trimmed(validator.text("phone"));
    const std::string email = trimmed(validator.text("email"));
    // An empty code means none was given. It is upper-cased the same way applyVoucher does.
    const std::string voucher = upper(trimmed(validator.text("voucher_code")));

    // Checks that need the database; run again under the transaction below
    // in case another request took the address meanwhile.
    auto checkStored = [&](Validator &v) {
        auto taken = [this](const char *sql, const std::string &value) {
            auto find = db_.prepare(sql);
            find.bind({value});
            return find.step();
        };
        // Skipped for fields that already failed their format rules, so a malformed value is not
        // also looked up.
        if (!v.failed("phone") && taken("SELECT 1 FROM customers WHERE phone = ?", phone))
            v.addError("phone", "The phone has already been taken.");
        if (!v.failed("email") && taken("SELECT 1 FROM customers WHERE email = ?", email))
            v.addError("email", "The email has already been taken.");
        if (!voucher.empty() && !v.failed("voucher_code")) {
            auto find = db_.prepare("SELECT redeemed_by FROM vouchers WHERE code = ?");
            find.bind({voucher});
            if (!find.step())
                v.addError("voucher_code", "This voucher code is invalid.");
            else if (!find.isNull(0))
                v.addError("voucher_code", "This voucher code has already been used.");
        }
    };
    {
        std::lock_guard lock(mutex_);
        // This first pass runs before the password is hashed, so taken addresses are reported
        // together with format errors and without paying for a hash.
        checkStored(validator);
    }
    validator.check();

    // Hashing runs outside the lock.
    const std::string hash = crypto::hashPassword(validator.text("password"));
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    // A fresh validator on the same body carries only the stored checks; the first pass has
    // already enforced the format rules.
    Validator again(body);
    checkStored(again);
    again.check();
    db_.prepare("INSERT INTO customers(name, email, phone, password_hash, created_at) VALUES(?, ?, ?, ?, ?)")
        .bind({name, email, phone, hash, now()})
        .run();
    // This is the new customer's id, since nothing else runs on the connection while the lock is
    // held.
    const std::int64_t customerId = db_.lastInsertId();
    if (!voucher.empty())
        applyVoucher(customerId, voucher, "voucher_code");
    const std::string token = issueToken(customerId, validator.text("device_name"));
    // Built before commit, so an exception while building the response means commit is never
    // reached.
    Json result{{"token", token}, {"customer", customerJson(customerId)}};
    transaction.commit();
    return result;
}

Json Backend::me(const Auth &auth)
{
    std::lock_guard lock(mutex_);
    return Json{{"customer", customerJson(auth.customerId)}};
}

Json Backend::servers()
{
    std::lock_guard lock(mutex_);
    Json data = Json::array();
    // Servers come in id order; a null country_code or flag comes through as JSON null.
    auto rows = db_.prepare("SELECT id, name, location, country_code, flag, status FROM servers ORDER BY id");
    while (rows.step()) {
        data.push_back(Json{{"id", rows.integer(0)}, {"name", rows.text(1)}, {"location", rows.text(2)},
            {"country_code", rows.isNull(3) ? Json(nullptr) : Json(rows.text(3))},
            {"flag", rows.isNull(4) ? Json(nullptr) : Json(rows.text(4))}, {"status", rows.text(5)}});
    }
    return Json{{"data", data}};
}

Json Backend::createPeer(const Auth &auth, std::int64_t serverId)
{
    std::lock_guard lock(mutex_);
    // The server is checked before the account's status, so an unknown server gives 404 even to a
    // pending account.
    auto server = db_.prepare("SELECT public_key FROM servers WHERE id = ?");
    server.bind({serverId});
    if (!server.step())
        throw ApiError::message(404, "Server not found.");
    const std::string serverKey = server.text(0);
    const Json customer = customerJson(auth.customerId);
    // A pending or expired account gets 403 with the same reason customerJson reports.
    if (!customer["can_connect"].get<bool>())
        throw ApiError::message(403, customer["connect_blocked_reason"].get<std::string>());

    Transaction transaction(db_);
    // One peer per signed-in device and server: asking again replaces it.
    db_.prepare("DELETE FROM peers WHERE token_id = ? AND server_id = ?").bind({auth.tokenId, serverId}).run();
    // Host .1 is the endpoint's address (see tunnelAddresses), so peers start at .2. Walking the
    // used hosts in order stops at the first gap: with 2, 3 and 5 taken, host becomes 4.
    std::int64_t host = 2;
    auto used = db_.prepare("SELECT host FROM peers WHERE server_id = ? ORDER BY host");
    used.bind({serverId});
    while (used.step() && used.integer(0) == host)
        ++host;
    // Hosts run from 2 to 254; a server with every one of them taken answers 503.
    if (host > 254)
        throw ApiError::message(503, "This server is full right now. Please try another server.");
    // The private key goes only into the returned configuration, and the database keeps just the
    // public key.
    const crypto::KeyPair keys = crypto::newWireGuardKeys();
    db_.prepare("INSERT INTO peers(token_id, server_id, public_key, host, created_at) VALUES(?, ?, ?, ?, ?)")
        .bind({auth.tokenId, serverId, keys.publicKey, host, now()})
        .run();
    // The endpoint knows the peer before the configuration is handed out.
    peersChanged(true);
    // Committed only after the listener accepted the new list; when peersChanged(true) throws,
    // commit is not reached.
    transaction.commit();

    // A narrow route and a loopback endpoint: bringing this tunnel up never
    // takes over the machine's default route or DNS.
    const std::string subnet = "10.77." + std::to_string(serverId % 256) + ".";
    std::string text = "[Interface]\nPrivateKey = " + keys.privateKey + "\nAddress = " + subnet
        + std::to_string(host) + "/32\n\n[Peer]\nPublicKey = "
        + (endpointPublicKey_.empty() ? serverKey : endpointPublicKey_)
        + "\nAllowedIPs = " + (settings_.fullTunnel ? "0.0.0.0/0, ::/0" : subnet + "0/24")
        + "\nEndpoint = " + settings_.endpoint + "\n";
    // Only a positive keepalive adds the line.
    if (settings_.keepaliveSeconds > 0)
        text += "PersistentKeepalive = " + std::to_string(settings_.keepaliveSeconds) + "\n";
    return Json{{"config", {{"text", text}}}};
}

Json Backend::revokePeer(const Auth &auth, std::int64_t serverId)
{
    std::lock_guard lock(mutex_);
    // An unknown server gives 404, but revoking a peer that doesn't exist still succeeds.
    auto server = db_.prepare("SELECT 1 FROM servers WHERE id = ?");
    server.bind({serverId});
    if (!server.step())
        throw ApiError::message(404, "Server not found.");
    db_.prepare("DELETE FROM peers WHERE token_id = ? AND server_id = ?").bind({auth.tokenId, serverId}).run();
    // A listener failure is only logged here, because the row is already deleted.
    peersChanged(false);
    return Json{{"message", "Peer revoked."}};
}

Json Backend::redeemVoucher(const Auth &auth, const Json &body)
{
    Validator validator(body);
    validator.required("code");
    validator.check();
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    // The field name "code" is where voucher errors appear for this request.
    applyVoucher(auth.customerId, validator.text("code"), "code");
    Json result{{"message", "Voucher activated."}, {"customer", customerJson(auth.customerId)}};
    transaction.commit();
    return result;
}

Json Backend::forgotPassword(
    const Json &body, const std::function<void(const std::string &, const std::string &)> &announce)
{
    Validator validator(body);
    validator.required("email").email("email");
    validator.check();
    // Trimmed before the lookup; the column's NOCASE collation makes case irrelevant.
    const std::string email = trimmed(validator.text("email"));
    {
        std::lock_guard lock(mutex_);
        Transaction transaction(db_);
        auto find = db_.prepare("SELECT id, email FROM customers WHERE email = ?");
        find.bind({email});
        if (find.step()) {
            const std::int64_t customerId = find.integer(0);
            const std::string code = crypto::newResetCode();
            // A new code replaces any earlier one.
            db_.prepare("UPDATE reset_codes SET used = 1 WHERE customer_id = ?").bind({customerId}).run();
            // Only the code's digest is stored. With the default settings the code expires 15
            // minutes from now and survives 5 wrong guesses.
            db_.prepare("INSERT INTO reset_codes(customer_id, code_hash, expires_at, attempts_left) "
                        "VALUES(?, ?, ?, ?)")
                .bind({customerId, crypto::digest(code), now() + settings_.resetCodeSeconds,
                    static_cast<std::int64_t>(settings_.resetCodeAttempts)})
                .run();
            transaction.commit();
            // announce gets the address as stored and the plain code, after the commit but still
            // under the lock.
            announce(find.text(1), code);
        } else {
            // Unknown addresses are announced with an empty code.
            announce(email, {});
        }
    }
    // The same answer whether or not the address has an account.
    return Json{{"message", "If an account exists for that email address, we have sent it a password reset code."}};
}

Json Backend::resetPassword(const Json &body)
{
    Validator validator(body);
    validator.required("email").email("email");
    validator.required("code").rule("code", sixDigits, "The code must be 6 digits.");
    validator.required("password").minLength("password", 6);
    validator.check();
    // Hashed before the lock so a slow hash doesn't block other requests.
    const std::string hash = crypto::hashPassword(validator.text("password"));
    const std::string code = trimmed(validator.text("code"));

    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    auto find = db_.prepare("SELECT r.id, r.customer_id, r.code_hash, r.expires_at, r.attempts_left "
                            "FROM reset_codes r JOIN customers c ON c.id = r.customer_id "
                            "WHERE c.email = ? AND r.used = 0 ORDER BY r.id DESC LIMIT 1");
    find.bind({trimmed(validator.text("email"))});
    // Only the newest unused code counts. A missing code, one past expires_at, or one out of
    // attempts gives the same error as a wrong code.
    if (!find.step() || find.integer(3) <= now() || find.integer(4) <= 0)
        throw ApiError::invalid("code", resetCodeText);
    const std::int64_t codeId = find.integer(0);
    const std::int64_t customerId = find.integer(1);
    // Digests are compared through sameDigest, since the plain code is never stored.
    if (!crypto::sameDigest(find.text(2), crypto::digest(code))) {
        // A wrong guess uses up one attempt; the last one ends the code.
        db_.prepare("UPDATE reset_codes SET attempts_left = attempts_left - 1, "
                    "used = (attempts_left <= 1) WHERE id = ?")
            .bind({codeId})
            .run();
        // Committed before throwing so the lost attempt is kept. SQL SET expressions see the old
        // row, so with attempts_left 1 the row goes to 0 and used becomes 1.
        transaction.commit();
        throw ApiError::invalid("code", resetCodeText);
    }
    db_.prepare("UPDATE reset_codes SET used = 1 WHERE id = ?").bind({codeId}).run();
    db_.prepare("UPDATE customers SET password_hash = ? WHERE id = ?").bind({hash, customerId}).run();
    // A new password signs every device out.
    db_.prepare("DELETE FROM tokens WHERE customer_id = ?").bind({customerId}).run();
    transaction.commit();
    // peers are declared ON DELETE CASCADE from tokens. The listener is told after commit, and a
    // failure here is only logged.
    peersChanged(false);
    return Json{{"message", "Your password has been reset."}};
}

Json Backend::logout(const Auth &auth)
{
    std::lock_guard lock(mutex_);
    // peers reference tokens with ON DELETE CASCADE, and the listener is then given the list as it
    // stands after the deletion.
    db_.prepare("DELETE FROM tokens WHERE id = ?").bind({auth.tokenId}).run();
    peersChanged(false);
    return Json{{"message", "Logged out."}};
}

std::string Backend::endpointKey()
{
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    // Created on first call rather than in createSchema; the CHECK limits the table to a single
    // row with id 1.
    db_.exec("CREATE TABLE IF NOT EXISTS endpoint_key("
             "id INTEGER PRIMARY KEY CHECK (id = 1), private_key TEXT NOT NULL, public_key TEXT NOT NULL)");
    auto find = db_.prepare("SELECT private_key, public_key FROM endpoint_key WHERE id = 1");
    if (find.step()) {
        // Sets the key that createPeer names from here on.
        endpointPublicKey_ = find.text(1);
        std::string key = find.text(0);
        transaction.commit();
        return key;
    }
    const crypto::KeyPair keys = crypto::newWireGuardKeys();
    db_.prepare("INSERT INTO endpoint_key(id, private_key, public_key) VALUES(1, ?, ?)")
        .bind({keys.privateKey, keys.publicKey})
        .run();
    transaction.commit();
    endpointPublicKey_ = keys.publicKey;
    return keys.privateKey;
}

std::vector<std::string> Backend::tunnelAddresses()
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> addresses;
    auto rows = db_.prepare("SELECT id FROM servers ORDER BY id");
    while (rows.step())
        addresses.push_back("10.77." + std::to_string(rows.integer(0) % 256) + ".1");
    return addresses;
}

void Backend::setPeerListener(PeerListener listener)
{
    std::lock_guard lock(mutex_);
    peerListener_ = std::move(listener);
    // The listener hears the current peers at once, under the lock, so it starts in step with the
    // database.
    if (peerListener_)
        peerListener_(peersLocked());
}

// The caller holds mutex_. Each peer is read as its public key plus 10.77.<server id mod
// 256>.<host>.
std::vector<Backend::Peer> Backend::peersLocked()
{
    std::vector<Peer> peers;
    auto rows = db_.prepare("SELECT public_key, server_id, host FROM peers ORDER BY id");
    while (rows.step())
        peers.push_back({rows.text(0),
            "10.77." + std::to_string(rows.integer(1) % 256) + "." + std::to_string(rows.integer(2))});
    return peers;
}

void Backend::peersChanged(bool must)
{
    // Without a listener, changes are only stored.
    if (!peerListener_)
        return;
    try {
        peerListener_(peersLocked());
    } catch (const std::exception &e) {
        std::cerr << "tavrovpn-devserver: the WireGuard endpoint's peers could not be updated: " << e.what() << "\n";
        // With must set, the caller's change is refused with 503; otherwise the failure is only
        // logged.
        if (must)
            throw ApiError::message(503, "The server could not add your device right now. Please try again.");
    }
}
