// The development backend as the app sees it: the real program on a free
// loopback port, talked to over HTTP.
#include "devserver_process.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>

namespace {

// These must match what the backend prints and accepts. initTestCase passes demoPassword through
// --demo-password and looks for demoEmail in the output, and tokens() signs in with demoPhone to
// show that the phone number works as a login too.
const std::string demoEmail = "demo@example.com";
const std::string demoPhone = "+15550100";
const std::string demoPassword = "dev-only-pass";
// Every 422 reply from /register carries this top-level message; the message for each field sits
// under "errors" and is read by firstError.
const QString invalidData = QStringLiteral("The given data was invalid.");

// JSON values are compared as their compact text.
QString dump(const Json &value)
{
    // Because Json is ordered_json, objects keep their keys in the order they arrived, so two
    // dumps match only when the values, their types and the key order all agree. For example, true
    // and "true" dump differently.
    return QString::fromStdString(value.dump());
}

// Anything that is not a string, including null, becomes an empty QString. A missing or wrongly
// typed field then fails the comparison instead of throwing from get<std::string>().
QString text(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// The first message of the first field of a 422 body.
QString firstError(const Json &body, std::string *field = nullptr)
{
    // A missing, non-object or empty "errors" gives an empty string. contains is checked first
    // because operator[] on a const object must not be used with an absent key.
    if (!body.contains("errors") || !body["errors"].is_object() || body["errors"].empty())
        return {};
    // begin() of an ordered_json object is the first key in the order the server sent it, which
    // the "request order wins" row depends on.
    const auto first = body["errors"].begin();
    if (field)
        *field = first.key();
    // For {"errors":{"password":["The password must be at least 6 characters."]}}, this returns
    // that sentence and sets *field to "password". An empty array gives an empty string.
    return first->is_array() && !first->empty() ? text((*first)[0]) : QString();
}

// Builds a body the backend accepts. The 8-character password is above the 6-character minimum.
// voucher_code is sent only when it is non-empty, so leaving it out yields a "pending" account
// with no plan.
Json registration(const std::string &email, const std::string &phone, const std::string &voucher = {})
{
    Json body{{"name", "Test Customer"}, {"phone", phone}, {"email", email}, {"password", "secret-1"}};
    if (!voucher.empty())
        body["voucher_code"] = voucher;
    body["device_name"] = "macos-app";
    return body;
}

} // namespace

// Qt Test runs these slots in declaration order, and most of them share the one in-memory server
// from initTestCase. Accounts, spent vouchers and revoked tokens carry over from one slot to the
// next, so each slot uses its own e-mail addresses and phone numbers. The slots that need other
// flags start a DevServerProcess of their own.
class DevServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Destroys the shared server after the last slot has run.
    void cleanupTestCase() { server_.reset(); }

    void tokens();
    void registerValidation_data();
    void registerValidation();
    void vouchersAreSingleUse();
    void passwordReset();
    void resetCodeExpires();
    void peerConfiguration();
    void fileDatabaseHoldsNoSecrets();
    void configurationFlags_data();
    void configurationFlags();
    void refusedTunnelFlags_data();
    void refusedTunnelFlags();

private:
    // Returns an empty string for any reply other than 200 or a body without "token", so callers
    // test empty() to see whether sign-in was refused.
    std::string login(const std::string &login, const std::string &password = demoPassword)
    {
        const Reply reply
            = server_->call("POST", "/login", {{"login", login}, {"password", password}, {"device_name", "macos-app"}});
        return reply.status == 200 && reply.body.contains("token") ? reply.body["token"].get<std::string>() : "";
    }

    // Created once in initTestCase and used by every slot that does not start its own program.
    std::unique_ptr<DevServerProcess> server_;
    QStringList vouchers_; // unused vouchers the backend printed at start
};

void DevServerTest::initTestCase()
{
    // A fixed demo password lets login() sign in without parsing it out of the output. --in-memory
    // means each run of the test starts from empty data.
    server_ = std::make_unique<DevServerProcess>(
        QStringList{"--in-memory", "--demo-password", QString::fromStdString(demoPassword)});
    QVERIFY(server_->started());
    const QString output = server_->output();
    // The printed credentials must show the password that was passed in.
    QVERIFY(output.contains(QString::fromStdString("Password: " + demoPassword)));
    QVERIFY(output.contains(QString::fromStdString(demoEmail)));
    // Without the tunnel flags, nothing about a WireGuard endpoint.
    QVERIFY(!output.contains("WireGuard") && !output.contains("Configurations name"));
    // Collects every code made of four groups of four capital letters or digits.
    // vouchersAreSingleUse uses indexes 0, 1 and 2, hence the minimum of three.
    auto it = QRegularExpression(R"(Voucher ([A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}))").globalMatch(output);
    while (it.hasNext())
        vouchers_ << it.next().captured(1);
    QVERIFY(vouchers_.size() >= 3);
}

void DevServerTest::tokens()
{
    // Both the e-mail address (in any case) and the phone number sign in.
    const std::string first = login("Demo@Example.com");
    // Each sign-in issues a new token, so two sign-ins to the same account must give different
    // tokens.
    const std::string second = login(demoPhone);
    // At least 32 characters.
    QVERIFY(first.size() >= 32);
    QVERIFY(!second.empty() && second != first);

    Reply me = server_->call("GET", "/me", nullptr, first);
    QCOMPARE(me.status, 200);
    QCOMPARE(QString::fromStdString(me.contentType), QStringLiteral("application/json"));
    QCOMPARE(text(me.body["customer"]["email"]), QString::fromStdString(demoEmail));
    QCOMPARE(text(me.body["customer"]["status"]), QStringLiteral("active"));
    // Compared as a dump so that only the boolean true passes, not "true" or 1.
    QCOMPARE(dump(me.body["customer"]["can_connect"]), dump(Json(true)));

    const Json unauthenticated{{"message", "Unauthenticated."}};
    // No token, a malformed token, and a valid token with one extra character all get the same 401
    // body. The last case shows that a token must match exactly, not just as a prefix.
    for (const std::string &token : {std::string(), std::string("not-a-token"), first + "x"}) {
        me = server_->call("GET", "/me", nullptr, token);
        QCOMPARE(me.status, 401);
        QCOMPARE(dump(me.body), dump(unauthenticated));
    }

    // A wrong password and an unknown login get the same answer.
    const Reply wrong = server_->call(
        "POST", "/login", {{"login", demoEmail}, {"password", "wrong-pass"}, {"device_name", "macos-app"}});
    // An unknown login must get the same status and body as a wrong password, so the reply does
    // not reveal whether an account exists.
    const Reply unknown = server_->call(
        "POST", "/login", {{"login", "nobody@example.com"}, {"password", "wrong-pass"}, {"device_name", "macos-app"}});
    QCOMPARE(wrong.status, 422);
    QCOMPARE(text(wrong.body["message"]), QStringLiteral("These credentials do not match our records."));
    QCOMPARE(firstError(wrong.body), QStringLiteral("These credentials do not match our records."));
    QCOMPARE(unknown.status, wrong.status);
    QCOMPARE(dump(unknown.body), dump(wrong.body));

    // Logout ends that token only.
    QCOMPARE(server_->call("POST", "/logout", nullptr, first).status, 200);
    // After logout the first token is refused, and logging out with it again is refused too, while
    // the second token keeps working.
    QCOMPARE(server_->call("GET", "/me", nullptr, first).status, 401);
    QCOMPARE(server_->call("POST", "/logout", nullptr, first).status, 401);
    QCOMPARE(server_->call("GET", "/me", nullptr, second).status, 200);
}

// Each row gives the raw request text, the field expected first under "errors", and that field's
// first message.
void DevServerTest::registerValidation_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("message");

    // An empty object fails on "name" first.
    QTest::newRow("empty object") << "{}"
                                  << "name"
                                  << "The name field is required.";
    // A body that is not JSON gets the same answer as an empty object.
    QTest::newRow("not JSON") << "name=x"
                              << "name"
                              << "The name field is required.";
    // Both name and password are invalid here. password is reported first because it comes first
    // in the request, not because of any fixed field order.
    QTest::newRow("request order wins") << R"({"password":"12345","email":"x","name":""})"
                                        << "password"
                                        << "The password must be at least 6 characters.";
    QTest::newRow("not a string") << R"({"name":5})"
                                  << "name"
                                  << "The name must be a string.";
    // "a@b" contains an @ and is still refused.
    QTest::newRow("bad email")
        << R"({"email":"a@b","name":"A","phone":"+15550111","password":"secret-1","device_name":"x"})"
        << "email"
        << "The email must be a valid email address.";
    // Uniqueness of e-mail addresses ignores case, so the demo address in capitals is taken.
    QTest::newRow("email taken, any case")
        << R"({"email":"DEMO@example.com","name":"A","phone":"+15550112","password":"secret-1","device_name":"x"})"
        << "email"
        << "The email has already been taken.";
    QTest::newRow("phone taken")
        << R"({"phone":"+15550100","name":"A","email":"new1@example.com","password":"secret-1","device_name":"x"})"
        << "phone"
        << "The phone has already been taken.";
    // Every row uses its own phone number and address, so a row can only fail on the field it is
    // meant to test.
    QTest::newRow("unknown voucher")
        << R"({"voucher_code":"AAAA-BBBB-CCCC-DDDD","name":"A","phone":"+15550113","email":"new2@example.com","password":"secret-1","device_name":"x"})"
        << "voucher_code"
        << "This voucher code is invalid.";
    // The five é characters take 10 bytes in UTF-8 but are still refused, so the length is counted
    // in characters, not bytes.
    QTest::newRow("password of five characters")
        << R"({"password":"ééééé","name":"A","phone":"+15550114","email":"new3@example.com","device_name":"x"})"
        << "password"
        << "The password must be at least 6 characters.";
}

void DevServerTest::registerValidation()
{
    QFETCH(QString, body);
    QFETCH(QString, field);
    QFETCH(QString, message);
    // callRaw sends the text unchanged, which is what the non-JSON and wrongly typed rows need.
    const Reply reply = server_->callRaw("POST", "/register", body.toStdString());
    QCOMPARE(reply.status, 422);
    QCOMPARE(text(reply.body["message"]), invalidData);
    std::string first;
    // firstError also writes the name of the first field into first, so the field and its message
    // are checked together.
    QCOMPARE(firstError(reply.body, &first), message);
    QCOMPARE(QString::fromStdString(first), field);
}

void DevServerTest::vouchersAreSingleUse()
{
    // A new account without a voucher has no plan and cannot connect.
    Reply reply = server_->call("POST", "/register", registration("pending@example.com", "+15550201"));
    // A new account is answered with 201 and a token.
    QCOMPARE(reply.status, 201);
    const std::string token = reply.body["token"].get<std::string>();
    Json customer = reply.body["customer"];
    QCOMPARE(text(customer["status"]), QStringLiteral("pending"));
    QCOMPARE(dump(customer["can_connect"]), dump(Json(false)));
    QCOMPARE(dump(customer["needs_voucher"]), dump(Json(true)));
    QCOMPARE(text(customer["connect_blocked_reason"]),
        QStringLiteral("Your account has no active plan yet. Redeem a voucher to start."));
    QVERIFY(customer["package_name"].is_null() && customer["expiry_date"].is_null());
    // monthly_fee is a number even when there is no plan.
    QVERIFY(customer["monthly_fee"].is_number());
    // Asking for a peer is refused with 403, and the message repeats connect_blocked_reason word
    // for word.
    reply = server_->call("POST", "/servers/1/peer", nullptr, token);
    QCOMPARE(reply.status, 403);
    QCOMPARE(dump(reply.body["message"]), dump(customer["connect_blocked_reason"]));

    // Redeeming starts a plan; the code is matched without regard to case
    // or surrounding blanks.
    const std::string code = vouchers_.at(0).toStdString();
    // The code is sent in lower case with one space on each side.
    reply = server_->call("POST", "/vouchers/redeem",
        {{"code", " " + QString::fromStdString(code).toLower().toStdString() + " "}}, token);
    QCOMPARE(reply.status, 200);
    customer = reply.body["customer"];
    QCOMPARE(text(customer["status"]), QStringLiteral("active"));
    QCOMPARE(dump(customer["can_connect"]), dump(Json(true)));
    QCOMPARE(dump(customer["needs_voucher"]), dump(Json(false)));
    QVERIFY(customer["connect_blocked_reason"].is_null());
    QVERIFY(customer["package_name"].is_string());
    const QRegularExpression date(R"(^\d{4}-\d{2}-\d{2}$)");
    QVERIFY(date.match(text(customer["start_date"])).hasMatch());
    QVERIFY(date.match(text(customer["expiry_date"])).hasMatch());
    // ISO dates compare correctly as strings, so this checks that expiry comes after start.
    QVERIFY(text(customer["expiry_date"]) > text(customer["start_date"]));
    // /me must return exactly the customer object that redeeming returned, including its key
    // order.
    QCOMPARE(dump(server_->call("GET", "/me", nullptr, token).body["customer"]), dump(customer));

    // Used once, the code is refused everywhere, and a refused registration
    // creates no account.
    reply = server_->call("POST", "/vouchers/redeem", {{"code", code}}, token);
    QCOMPARE(reply.status, 422);
    QCOMPARE(firstError(reply.body), QStringLiteral("This voucher code has already been used."));
    // The spent code is refused at registration as well. The next call then registers the same
    // address and phone with voucher 1 and gets 201, which proves the refused attempt left no
    // account behind.
    reply = server_->call("POST", "/register", registration("late@example.com", "+15550202", code));
    QCOMPARE(reply.status, 422);
    QCOMPARE(firstError(reply.body), QStringLiteral("This voucher code has already been used."));
    reply = server_->call(
        "POST", "/register", registration("late@example.com", "+15550202", vouchers_.at(1).toStdString()));
    QCOMPARE(reply.status, 201);
    QCOMPARE(text(reply.body["customer"]["status"]), QStringLiteral("active"));

    // A code that was never issued is reported as invalid rather than as already used.
    reply = server_->call("POST", "/vouchers/redeem", {{"code", "ZZZZ-ZZZZ-ZZZZ-ZZZZ"}}, token);
    QCOMPARE(reply.status, 422);
    QCOMPARE(firstError(reply.body), QStringLiteral("This voucher code is invalid."));
    // Without a token the request is 401, so vouchers_[2] is left unspent.
    QCOMPARE(server_->call("POST", "/vouchers/redeem", {{"code", vouchers_.at(2).toStdString()}}).status, 401);
}

void DevServerTest::passwordReset()
{
    const std::string email = "forgetful@example.com";
    Reply reply = server_->call("POST", "/register", registration(email, "+15550301"));
    QCOMPARE(reply.status, 201);
    const std::string oldToken = reply.body["token"].get<std::string>();

    // The answer does not tell whether the address has an account.
    const Reply unknown = server_->call("POST", "/password/forgot", {{"email", "stranger@example.com"}});
    // Both replies must be identical, so they do not reveal whether the address has an account.
    const Reply known = server_->call("POST", "/password/forgot", {{"email", email}});
    QCOMPARE(known.status, 200);
    QCOMPARE(unknown.status, known.status);
    QCOMPARE(dump(unknown.body), dump(known.body));
    // The code appears only in the server's output. waitForLine searches after the text it has
    // already seen, so a later call finds the next code, not this one again.
    QString code
        = server_->waitForLine(QRegularExpression(R"(^Password reset code for forgetful@example\.com: (\d{6})$)"));
    QCOMPARE(code.size(), 6);

    auto reset = [&](const QString &code, const std::string &password) {
        return server_->call(
            "POST", "/password/reset", {{"email", email}, {"code", code.toStdString()}, {"password", password}});
    };
    // Adds one to the code, wraps around at 1000000 and pads to six digits. For example, 004567
    // becomes 004568 and 999999 becomes 000000, so the result never equals the real code.
    const QString wrong = QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
    reply = reset(wrong, "new-secret");
    QCOMPARE(reply.status, 422);
    QCOMPARE(firstError(reply.body), QStringLiteral("This password reset code is invalid or has expired."));
    QCOMPARE(reset(code, "new-secret").status, 200);
    // The code already worked once, so a second reset with it is refused.
    QCOMPARE(reset(code, "other-secret").status, 422); // single use

    // The new password works, the old one and the old sessions do not.
    QVERIFY(!login(email, "new-secret").empty());
    // The old password is refused and the token from registration is revoked.
    QVERIFY(login(email, "secret-1").empty());
    QCOMPARE(server_->call("GET", "/me", nullptr, oldToken).status, 401);

    // Five wrong guesses end a code.
    QCOMPARE(server_->call("POST", "/password/forgot", {{"email", email}}).status, 200);
    code = server_->waitForLine(QRegularExpression(R"(^Password reset code for forgetful@example\.com: (\d{6})$)"));
    // Adds seven, wrapping and padding the same way, so the guess always differs from the code.
    const QString guess = QStringLiteral("%1").arg((code.toInt() + 7) % 1000000, 6, 10, QLatin1Char('0'));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(reset(guess, "third-secret").status, 422);
    // After five wrong guesses even the right code is refused.
    QCOMPARE(reset(code, "third-secret").status, 422);
    // No reset succeeded, so the password from the first reset still works.
    QVERIFY(!login(email, "new-secret").empty());
}

void DevServerTest::resetCodeExpires()
{
    // A reset-code lifetime of 0 makes every code expired at once. The reset-code line is still
    // printed under --quiet, so waitForLine can read it.
    DevServerProcess shortLived(
        {"--in-memory", "--quiet", "--reset-code-ttl", "0", "--demo-password", QString::fromStdString(demoPassword)});
    QVERIFY(shortLived.started());
    QCOMPARE(shortLived.call("POST", "/password/forgot", {{"email", demoEmail}}).status, 200);
    const QString code
        = shortLived.waitForLine(QRegularExpression(R"(^Password reset code for demo@example\.com: (\d{6})$)"));
    QCOMPARE(code.size(), 6);
    const Reply reply = shortLived.call(
        "POST", "/password/reset", {{"email", demoEmail}, {"code", code.toStdString()}, {"password", "new-secret"}});
    QCOMPARE(reply.status, 422);
    QCOMPARE(firstError(reply.body), QStringLiteral("This password reset code is invalid or has expired."));
    // stop() must report that the program ended.
    QVERIFY(shortLived.stop());
}

void DevServerTest::peerConfiguration()
{
    const std::string token = login(demoEmail);
    QVERIFY(!token.empty());
    Reply reply = server_->call("GET", "/servers", nullptr, token);
    QCOMPARE(reply.status, 200);
    const Json servers = reply.body["data"];
    // At least three servers, each with an integer id and non-empty name, location, flag and
    // status.
    QVERIFY(servers.is_array() && servers.size() >= 3);
    for (const Json &server : servers) {
        QVERIFY(server["id"].is_number_integer());
        QVERIFY(!text(server["name"]).isEmpty() && !text(server["location"]).isEmpty());
        QVERIFY(!text(server["flag"]).isEmpty() && !text(server["status"]).isEmpty());
    }
    // The server list needs a token.
    QCOMPARE(server_->call("GET", "/servers").status, 401);

    // The peer path is built from the first listed server's id.
    const std::string path = "/servers/" + std::to_string(servers[0]["id"].get<long long>()) + "/peer";
    reply = server_->call("POST", path, nullptr, token);
    QCOMPARE(reply.status, 200);
    const QString config = text(reply.body["config"]["text"]);
    QVERIFY(config.startsWith(QStringLiteral("[Interface]\n")));

    QStringList keys;
    // Section headers such as "[Peer]" are skipped. section(u'=', 1) takes everything after the
    // first '=', so the '=' padding at the end of a base64 key stays in the value.
    for (const QString &line : config.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u'['))
            continue;
        const QString key = line.section(u'=', 0, 0).trimmed();
        const QString value = line.section(u'=', 1).trimmed();
        keys << key;
        if (key == QLatin1String("PrivateKey") || key == QLatin1String("PublicKey")) {
            // A 32-byte key in base64 is 4 × ceil(32 / 3) = 44 characters.
            QCOMPARE(value.size(), 44);
            const auto decoded
                = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            // With AbortOnBase64DecodingErrors, the decoding result is false if any character is
            // not valid base64.
            QVERIFY(decoded);
            QCOMPARE(decoded.decoded.size(), 32);
        }
    }
    // Nothing that runs commands, changes DNS or takes the default route.
    QCOMPARE(keys, (QStringList{"PrivateKey", "Address", "PublicKey", "AllowedIPs", "Endpoint"}));
    // The client gets a single /32 address inside 10.77.
    QVERIFY(QRegularExpression(R"(\nAddress = 10\.77\.\d+\.\d+/32\n)").match(config).hasMatch());
    // AllowedIPs covers only that /24, not the default route.
    QVERIFY(QRegularExpression(R"(\nAllowedIPs = 10\.77\.\d+\.0/24\n)").match(config).hasMatch());
    // Without --endpoint the endpoint is loopback port 51820, and it is the last line of the
    // config.
    QVERIFY(config.endsWith(QStringLiteral("\nEndpoint = 127.0.0.1:51820\n")));

    // Asking again gives new keys.
    const QString again = text(server_->call("POST", path, nullptr, token).body["config"]["text"]);
    // The second line of the config is the PrivateKey line, so this compares the private keys of
    // the two replies.
    QVERIFY(!again.isEmpty() && again.section(u'\n', 1, 1) != config.section(u'\n', 1, 1));

    // DELETE revokes the peer on this server.
    QCOMPARE(server_->call("DELETE", path, nullptr, token).status, 200);
    // For both methods, an unknown server id gives 404 with a fixed body, and a request without a
    // token gives 401.
    for (const std::string method : {"POST", "DELETE"}) {
        reply = server_->call(method, "/servers/999999/peer", nullptr, token);
        QCOMPARE(reply.status, 404);
        QCOMPARE(dump(reply.body), dump((Json{{"message", "Server not found."}})));
        QCOMPARE(server_->call(method, path).status, 401);
    }
}

void DevServerTest::fileDatabaseHoldsNoSecrets()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString database = dir.filePath(QStringLiteral("backend.sqlite3"));
    const std::string password = "file-secret-1";
    std::string token;
    {
        // The block scope destroys the program object before the database file is opened below.
        DevServerProcess fileBacked({"--db", database, "--quiet"});
        QVERIFY(fileBacked.started());
        Json body = registration("stored@example.com", "+15550401");
        body["password"] = password;
        const Reply reply = fileBacked.call("POST", "/register", body);
        QCOMPARE(reply.status, 201);
        token = reply.body["token"].get<std::string>();
        // The program must have ended before its file is read.
        QVERIFY(fileBacked.stop());
    }
    QFile file(database);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file must not be readable by the group or by others.
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    const QByteArray bytes = file.readAll();
    // The address being present shows the file content can be searched as plain bytes, so the
    // absent token and password are meaningful results.
    QVERIFY(bytes.contains("stored@example.com"));
    QVERIFY(!bytes.contains(QByteArray::fromStdString(token)));
    QVERIFY(!bytes.contains(QByteArray::fromStdString(password)));

    sqlite3 *db = nullptr;
    // Opened read-only so the checks cannot change the file.
    QCOMPARE(sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // sqlite3_close runs on every exit, including the early return of a failed QCOMPARE.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closer(db, &sqlite3_close);
    // Returns the first column of every row as text.
    auto column = [db](const char *sql) {
        QStringList values;
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            values << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return values;
    };
    const QStringList hashes = column("SELECT password_hash FROM customers");
    QCOMPARE(hashes.size(), 2); // the demo account and the new one
    for (const QString &hash : hashes)
        QVERIFY2(hash.startsWith(QStringLiteral("$argon2id$")), qPrintable(hash));
    const QStringList tokens = column("SELECT token_hash FROM tokens");
    // Only the registration above issued a token; the demo account never signed in on this
    // database.
    QCOMPARE(tokens.size(), 1);
    // The stored token must be exactly 64 lowercase hex digits.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(tokens.at(0)).hasMatch());

    // The data outlives the program: the account signs in after a restart,
    // and the demo password is a new random one each time.
    DevServerProcess restarted({"--db", database, "--quiet"});
    // A second program on the same file must find the account, so the token from the first run
    // still works.
    QVERIFY(restarted.started());
    QCOMPARE(restarted.call("GET", "/me", nullptr, token).status, 200);
    // Only the shape is checked: twelve non-blank characters after "Password: ".
    QVERIFY(QRegularExpression(R"(Password: \S{12}\n)").match(restarted.output()).hasMatch());
    QVERIFY(restarted.stop());
}

void DevServerTest::configurationFlags_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("allowedIps");
    QTest::addColumn<QString>("endpoint");
    // Each row gives the extra flags and the AllowedIPs and Endpoint the configuration must then
    // contain.
    QTest::newRow("endpoint") << QStringList{"--endpoint", "192.168.250.1:51999"} << "10.77.1.0/24"
                              << "192.168.250.1:51999";
    QTest::newRow("name and port") << QStringList{"--endpoint", "vpn-1.example.test:443"} << "10.77.1.0/24"
                                   << "vpn-1.example.test:443";
    QTest::newRow("IPv6") << QStringList{"--endpoint", "[fd00::1]:51820"} << "10.77.1.0/24" << "[fd00::1]:51820";
    // --full-tunnel covers both address families and keeps the default endpoint.
    QTest::newRow("full tunnel") << QStringList{"--full-tunnel"} << "0.0.0.0/0, ::/0" << "127.0.0.1:51820";
}

// The configuration's AllowedIPs and Endpoint follow the flags; the rest of
// the text keeps its shape.
void DevServerTest::configurationFlags()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, allowedIps);
    QFETCH(QString, endpoint);
    // The row's flags come first, followed by the fixed flags every row needs.
    DevServerProcess server(arguments + QStringList{"--in-memory", "--quiet", "--demo-password", "flags-password"});
    QVERIFY(server.started());
    // For the split-tunnel rows, the startup line shows the template "10.77.<server id>.0/24"
    // instead of a concrete network.
    const QString said = "Configurations name Endpoint = " + endpoint + ", AllowedIPs = "
        + (allowedIps.startsWith("10.") ? "10.77.<server id>.0/24" : allowedIps) + "\n";
    QVERIFY2(server.output().contains(said), qPrintable(server.output()));
    const Reply login = server.call(
        "POST", "/login", {{"login", demoEmail}, {"password", "flags-password"}, {"device_name", "macos-app"}});
    QCOMPARE(login.status, 200);
    const Reply reply = server.call("POST", "/servers/1/peer", nullptr, login.body["token"].get<std::string>());
    QCOMPARE(reply.status, 200);
    const QString config = text(reply.body["config"]["text"]);
    // The whole text is matched from start to end. endpoint and allowedIps are escaped because
    // they contain '.', '[' and ']'.
    const QRegularExpression shape(
        R"(^\[Interface\]\nPrivateKey = \S{44}\nAddress = 10\.77\.1\.2/32\n\n\[Peer\]\nPublicKey = \S{44}\n)"
        "AllowedIPs = " + QRegularExpression::escape(allowedIps) + "\nEndpoint = "
        + QRegularExpression::escape(endpoint) + "\n$");
    QVERIFY2(shape.match(config).hasMatch(), qPrintable(config));
}

// Each row gives flags the program must refuse and the start of its error message.
void DevServerTest::refusedTunnelFlags_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString endpoint = "--endpoint needs HOST:PORT";
    QTest::newRow("no port") << QStringList{"--endpoint", "127.0.0.1"} << endpoint;
    QTest::newRow("empty port") << QStringList{"--endpoint", "127.0.0.1:"} << endpoint;
    QTest::newRow("port 0") << QStringList{"--endpoint", "127.0.0.1:0"} << endpoint;
    QTest::newRow("port too big") << QStringList{"--endpoint", "127.0.0.1:65536"} << endpoint;
    QTest::newRow("no host") << QStringList{"--endpoint", ":51820"} << endpoint;
    // An endpoint that spans two lines is refused.
    QTest::newRow("a second line") << QStringList{"--endpoint", "127.0.0.1:51820\nPostUp = touch /tmp/x"} << endpoint;
    QTest::newRow("blank") << QStringList{"--endpoint", "127.0.0.1 :51820"} << endpoint;
    QTest::newRow("no value") << QStringList{"--endpoint"} << "--endpoint needs a value";
    const QString name = "--wg-interface needs 1 to 15 letters";
    QTest::newRow("option as name") << QStringList{"--wg-interface", "--help"} << name;
    // "a-very-long-name0" is 17 characters, two more than the 15 allowed.
    QTest::newRow("long name") << QStringList{"--wg-interface", "a-very-long-name0"} << name;
    QTest::newRow("slash") << QStringList{"--wg-interface", "wg/0"} << name;
    QTest::newRow("empty name") << QStringList{"--wg-interface", ""} << name;
    // A port of 0 is outside the range 1 to 65535.
    QTest::newRow("port") << QStringList{"--wg-port", "0"} << "--wg-port needs a whole number from 1 to 65535";
}

// Refused before anything starts: usage status 2 and a message.
void DevServerTest::refusedTunnelFlags()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess process;
    // --in-memory comes first, so a refusal can only come from the tunnel flags.
    process.start(QStringLiteral(DEVSERVER_PROGRAM), QStringList{"--in-memory"} + arguments);
    QVERIFY(process.waitForFinished(60000));
    // Exit status 2 means a usage error.
    QCOMPARE(process.exitCode(), 2);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(errors.startsWith("tavrovpn-devserver: " + message), qPrintable(errors));
    // Nothing is printed on standard output, so the program stopped before starting up.
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(DevServerTest)
#include "tst_devserver.moc"
