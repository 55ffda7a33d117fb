// Decoding of backend replies and reading of the Customer and VpnServer
// records: pure functions, no network.
#include "models/customer.h"
#include "models/vpn_server.h"
#include "services/api_client.h"

#include <QTest>

using Json = nlohmann::ordered_json;

namespace {

// The result a decode row expects: a returned object, or one of the three exception types.
enum class Outcome { Object, Api, Decoding, Shape };

// The message an ApiException carries when an error reply offers no usable text.
const QString fallback = QStringLiteral("Something went wrong. Please try again.");

// A content type of null means the reply has no Content-Type header.
HeaderList headersWith(const QByteArray &contentType)
{
    // A Date header always comes first, so decode has to search the list instead of reading its
    // first entry.
    HeaderList headers{{"Date", "Mon, 01 Jan 2024 00:00:00 GMT"}};
    // Only a null QByteArray omits the header. An empty but non-null one would add an empty
    // Content-Type. The name is given in lowercase, so decode must find it without relying on
    // canonical capitalisation.
    if (!contentType.isNull())
        headers.append({"content-type", contentType});
    return headers;
}

// Besides plain values, the record holds a fractional fee, a start_date with a time part that must
// be kept as sent, and an extra member that Customer::fromJson has to ignore.
const char *const customerJson = R"({
    "id": 42, "name": "Ana Souza", "email": "ana@example.com", "phone": "+5511999990000",
    "package_name": "Basic", "monthly_fee": 9.5, "status": "active", "can_connect": true,
    "connect_blocked_reason": null, "start_date": "2024-01-31T10:00:00.000000Z",
    "expiry_date": "2024-02-29", "needs_voucher": false, "unknown_member": {"x": [1, 2]}
})";

// Includes both optional members, country_code and flag, and an extra member, load.
const char *const serverJson = R"({
    "id": 3, "name": "Frankfurt 1", "location": "Frankfurt, DE", "country_code": "DE",
    "flag": "🇩🇪", "status": "online", "load": 0.4
})";

// The base object with one member replaced by the given JSON text, or removed
// when the text is "<missing>".
Json withMember(const char *base, const QString &member, const QByteArray &value)
{
    // Parsed anew on each call, so a change made for one row never reaches another.
    Json object = Json::parse(base);
    const std::string name = member.toStdString();
    // "<missing>" is a sentinel, never parsed as JSON.
    if (value == "<missing>")
        object.erase(name);
    else
        object[name] = Json::parse(value.toStdString());
    return object;
}

} // namespace

// Lets Outcome serve as a QTest data column.
Q_DECLARE_METATYPE(Outcome)

class ApiDecodeTest : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void charset_data();
    void charset();
    void customerMembers_data();
    void customerMembers();
    void customerValues();
    void serverMembers_data();
    void serverMembers();
    void serverValues();
};

void ApiDecodeTest::decode_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Outcome>("outcome");
    // The ApiException message, or the returned object as compact JSON.
    QTest::addColumn<QString>("expected");

    const QByteArray json("application/json");
    // A null array, which headersWith turns into a reply with no Content-Type header at all.
    const QByteArray none;

    // On 2xx an empty body is not an error: decode returns {}.
    QTest::newRow("2xx empty body is an empty object") << 200 << json << QByteArray() << Outcome::Object << "{}";
    QTest::newRow("204 no content type") << 204 << none << QByteArray() << Outcome::Object << "{}";
    // nlohmann::ordered_json keeps members in document order, so the compact dump matches the
    // input exactly.
    QTest::newRow("2xx object keeps member order") << 201 << json << QByteArray(R"({"z":1,"a":{"y":2,"b":3}})")
                                                   << Outcome::Object << R"({"z":1,"a":{"y":2,"b":3}})";
    // message and errors mean nothing on a success status; the object comes back whole.
    QTest::newRow("2xx object with message and errors is a result")
        << 200 << json << QByteArray(R"({"message":"ok","errors":{"a":["x"]}})") << Outcome::Object
        << R"({"message":"ok","errors":{"a":["x"]}})";

    // Error statuses without a usable message, including an empty body, produce the fallback text.
    QTest::newRow("error status, empty body") << 422 << json << QByteArray() << Outcome::Api << fallback;
    QTest::newRow("error status, empty object") << 500 << json << QByteArray("{}") << Outcome::Api << fallback;
    // errors beats message: the first entry of the first member is chosen, so "Taken." wins over
    // both "Invalid." and "Bad.".
    QTest::newRow("errors: first message of first member, message present")
        << 422 << json
        << QByteArray(
               R"({"message":"The given data was invalid.","errors":{"email":["Taken.","Invalid."],"phone":["Bad."]}})")
        << Outcome::Api << "Taken.";
    // "zeta" precedes "alpha" in the text and is chosen, so the order is the document's, not
    // alphabetical.
    QTest::newRow("errors: first member in document order")
        << 422 << json << QByteArray(R"({"errors":{"zeta":["Z first."],"alpha":["A second."]}})") << Outcome::Api
        << "Z first.";
    // Only the first member is looked at. Its empty list makes decode use message instead of
    // moving on to "phone".
    QTest::newRow("errors: empty list falls back to message")
        << 422 << json << QByteArray(R"({"errors":{"email":[],"phone":["Not this."]},"message":"Fallback."})")
        << Outcome::Api << "Fallback.";
    // A member holding text instead of a list is treated like no errors, not as a shape failure.
    QTest::newRow("errors: text instead of list falls back to message")
        << 422 << json << QByteArray(R"({"errors":{"email":"Taken."},"message":"Fallback."})") << Outcome::Api
        << "Fallback.";
    QTest::newRow("errors: text instead of list, no message")
        << 422 << json << QByteArray(R"({"errors":{"email":"Taken."}})") << Outcome::Api << fallback;
    QTest::newRow("errors: empty object falls back to message")
        << 422 << json << QByteArray(R"({"errors":{},"message":"Fallback."})") << Outcome::Api << "Fallback.";
    QTest::newRow("errors: empty object, no message")
        << 422 << json << QByteArray(R"({"errors":{}})") << Outcome::Api << fallback;
    QTest::newRow("errors: null falls back to message")
        << 401 << json << QByteArray(R"({"errors":null,"message":"Unauthenticated."})") << Outcome::Api
        << "Unauthenticated.";
    QTest::newRow("message only") << 403 << json << QByteArray(R"({"message":"Plan expired."})") << Outcome::Api
                                  << "Plan expired.";
    QTest::newRow("message null") << 500 << json << QByteArray(R"({"message":null})") << Outcome::Api << fallback;
    // An empty message string is kept as it is and not replaced by the fallback.
    QTest::newRow("message empty text is kept") << 500 << json << QByteArray(R"({"message":""})") << Outcome::Api << "";
    // Any status outside 2xx counts as an error, 3xx included.
    QTest::newRow("3xx is an error status")
        << 302 << json << QByteArray(R"({"message":"Moved."})") << Outcome::Api << "Moved.";

    // Unlike the empty or missing cases above, errors of the wrong kind are shape failures. This
    // covers a first entry that is not text, errors as a list or text, and a message that is
    // neither text nor null.
    QTest::newRow("errors: first element not text")
        << 422 << json << QByteArray(R"({"errors":{"a":[5,"x"]}})") << Outcome::Shape << "";
    QTest::newRow("errors: first element null")
        << 422 << json << QByteArray(R"({"errors":{"a":[null]}})") << Outcome::Shape << "";
    QTest::newRow("errors: a list") << 422 << json << QByteArray(R"({"errors":["x"],"message":"m"})") << Outcome::Shape
                                    << "";
    QTest::newRow("errors: a text") << 422 << json << QByteArray(R"({"errors":"x","message":"m"})") << Outcome::Shape
                                    << "";
    QTest::newRow("message: a number") << 422 << json << QByteArray(R"({"message":5})") << Outcome::Shape << "";
    QTest::newRow("message: an object") << 422 << json << QByteArray(R"({"message":{}})") << Outcome::Shape << "";

    // A body that is not JSON gives DecodingFailure whatever the status.
    QTest::newRow("HTML error page") << 500 << QByteArray("text/html; charset=UTF-8")
                                     << QByteArray("<html><body>Server Error</body></html>") << Outcome::Decoding << "";
    QTest::newRow("HTML with 200") << 200 << QByteArray("text/html") << QByteArray("<html></html>") << Outcome::Decoding
                                   << "";
    QTest::newRow("truncated JSON") << 200 << json << QByteArray(R"({"a":)") << Outcome::Decoding << "";
    QTest::newRow("trailing garbage") << 200 << json << QByteArray("{} {}") << Outcome::Decoding << "";
    QTest::newRow("comments are not JSON") << 200 << json << QByteArray("{/* c */}") << Outcome::Decoding << "";
    // An unpaired surrogate escape makes the text invalid.
    QTest::newRow("lone surrogate escape") << 200 << json << QByteArray(R"({"a":"\ud800"})") << Outcome::Decoding << "";
    // A number too large for the parser's range is rejected rather than stored as infinity.
    QTest::newRow("number out of range") << 200 << json << QByteArray(R"({"a":1e999})") << Outcome::Decoding << "";
    QTest::newRow("whitespace only") << 200 << json << QByteArray(" \n") << Outcome::Decoding << "";
    // 200000 '[' characters must be rejected as too deep instead of being parsed.
    QTest::newRow("absurd nesting") << 200 << json << QByteArray(200000, '[') << Outcome::Decoding << "";
    // Even when properly closed, 100000 levels of nesting are still rejected.
    QTest::newRow("absurd nesting, closed")
        << 200 << json << QByteArray(100000, '[') + QByteArray(100000, ']') << Outcome::Decoding << "";
    // 10000 '[' inside a string do not count as nesting, and the escaped quote does not end the
    // string. The expected dump escapes that quote again.
    QTest::newRow("brackets inside texts are not nesting")
        << 200 << json << QByteArray(R"({"a":")") + QByteArray(10000, '[') + R"(\"["})" << Outcome::Object
        << R"({"a":")" + QString(10000, u'[') + R"(\"["})";

    // A top-level value that is not an object is a shape failure, checked before the status. The
    // 422 row shows an array beats the error path.
    QTest::newRow("top-level array with 200") << 200 << json << QByteArray("[]") << Outcome::Shape << "";
    QTest::newRow("top-level array beats error status")
        << 422 << json << QByteArray(R"([{"message":"x"}])") << Outcome::Shape << "";
    QTest::newRow("top-level text") << 200 << json << QByteArray(R"("ok")") << Outcome::Shape << "";
    QTest::newRow("top-level number") << 200 << json << QByteArray("42") << Outcome::Shape << "";
    QTest::newRow("top-level null") << 500 << json << QByteArray("null") << Outcome::Shape << "";
    // The JSON check comes first: an error status with plain text is DecodingFailure, not
    // ApiException.
    QTest::newRow("invalid JSON beats error status")
        << 503 << json << QByteArray("Service Unavailable") << Outcome::Decoding << "";
}

void ApiDecodeTest::decode()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(Outcome, outcome);
    QFETCH(QString, expected);

    // Whichever path decode takes, the matching branch checks that the row expected that outcome.
    // An exception of another type escapes and fails the row.
    try {
        const Json object = ApiClient::decode(status, headersWith(contentType), body);
        QCOMPARE(outcome, Outcome::Object);
        // The object is compared as compact JSON text, so member order and number formatting both
        // count.
        QCOMPARE(QString::fromStdString(object.dump()), expected);
    } catch (const ApiException &e) {
        QCOMPARE(outcome, Outcome::Api);
        QCOMPARE(e.message(), expected);
        QCOMPARE(e.typeName(), QStringLiteral("ApiException"));
    } catch (const DecodingFailure &e) {
        QCOMPARE(outcome, Outcome::Decoding);
        QCOMPARE(e.typeName(), QStringLiteral("Unreadable reply"));
        QVERIFY(!e.text().isEmpty());
    } catch (const ShapeFailure &e) {
        QCOMPARE(outcome, Outcome::Shape);
        QCOMPARE(e.typeName(), QStringLiteral("Unexpected reply"));
        QVERIFY(!e.text().isEmpty());
    }
}

void ApiDecodeTest::charset_data()
{
    // Every row is an error reply {"message":"<bytes>"}; the message shows how
    // the bytes were read. A null "expected" means a decoding failure.
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("messageBytes");
    QTest::addColumn<QString>("expected");

    // The same words as UTF-8 bytes, as ISO-8859-1 bytes and as the correct string. utf8AsLatin1
    // is what the UTF-8 bytes look like when read as ISO-8859-1.
    const QByteArray utf8 = QStringLiteral("Grüße, ação").toUtf8();
    const QByteArray latin1 = QStringLiteral("Grüße, ação").toLatin1();
    const QString right = QStringLiteral("Grüße, ação");
    const QString utf8AsLatin1 = QString::fromLatin1(utf8);
    // A null string marks a row where decoding must fail.
    const QString failure;

    // Only application/json without a charset defaults to UTF-8.
    QTest::newRow("application/json without charset is UTF-8") << QByteArray("application/json") << utf8 << right;
    QTest::newRow("media type is case-insensitive") << QByteArray("Application/JSON") << utf8 << right;
    QTest::newRow("text/plain without charset is ISO-8859-1") << QByteArray("text/plain") << utf8 << utf8AsLatin1;
    QTest::newRow("no Content-Type is ISO-8859-1") << QByteArray() << utf8 << utf8AsLatin1;
    // Other JSON media types, such as application/problem+json, fall back to ISO-8859-1.
    QTest::newRow("other JSON type is ISO-8859-1") << QByteArray("application/problem+json") << utf8 << utf8AsLatin1;
    // A charset that is unknown or empty also falls back to ISO-8859-1, never to an error.
    QTest::newRow("unknown charset is ISO-8859-1")
        << QByteArray("application/json; charset=utf-16") << utf8 << utf8AsLatin1;
    QTest::newRow("empty charset is ISO-8859-1") << QByteArray("application/json; charset=") << utf8 << utf8AsLatin1;
    // windows-1252 is not recognised, so ISO-8859-1 applies. The result is still correct because
    // these letters have the same codes in both sets.
    QTest::newRow("windows-1252 is not recognised")
        << QByteArray("application/json; charset=windows-1252") << latin1 << right;

    // UTF-8 names are matched without regard to case, including the csUTF8 alias.
    for (const char *name : {"utf-8", "UTF-8", "Utf-8", "csUTF8", "CSUTF8"}) {
        QTest::addRow("UTF-8 as %s", name) << "text/plain; charset=" + QByteArray(name) << utf8 << right;
    }
    // Quotes around the value are stripped.
    QTest::newRow("quoted charset") << QByteArray(R"(text/plain; charset="utf-8")") << utf8 << right;
    // The parameter name is matched without regard to case, and unrelated parameters on either
    // side are skipped.
    QTest::newRow("parameter name case, other parameters")
        << QByteArray("text/plain;format=flowed;CHARSET=UTF-8;q=1") << utf8 << right;
    // Only the first charset counts. Had the later us-ascii won, the UTF-8 bytes would have
    // failed.
    QTest::newRow("first charset parameter wins")
        << QByteArray("text/plain; charset=utf-8; charset=us-ascii") << utf8 << right;

    // Each recognised ISO-8859-1 alias reads the Latin-1 bytes correctly.
    for (const char *name : {"ISO-8859-1", "iso-8859-1", "ISO_8859-1:1987", "iso-ir-100", "ISO_8859-1", "latin1",
             "LATIN1", "l1", "L1", "IBM819", "CP819", "csISOLatin1"}) {
        QTest::addRow("ISO-8859-1 as %s", name) << "application/json; charset=" + QByteArray(name) << latin1 << right;
    }

    // For each US-ASCII alias, plain ASCII text passes and any byte above 0x7F is a decoding
    // failure.
    for (const char *name : {"US-ASCII", "us-ascii", "ANSI_X3.4-1968", "iso-ir-6", "ANSI_X3.4-1986", "ISO_646.irv:1991",
             "ISO646-US", "us", "US", "IBM367", "cp367", "csASCII", "ASCII"}) {
        QTest::addRow("US-ASCII as %s, plain text", name)
            << "application/json; charset=" + QByteArray(name) << QByteArray("Plain text ~") << "Plain text ~";
        QTest::addRow("US-ASCII as %s, high byte", name)
            << "application/json; charset=" + QByteArray(name) << latin1 << failure;
    }

    // Malformed UTF-8 is rejected, not repaired: stray continuation bytes, 0xFF, cut-off
    // sequences, overlong forms, encoded surrogates and code points above U+10FFFF.
    QTest::newRow("UTF-8: lone continuation byte") << QByteArray("application/json") << QByteArray("a\x80z") << failure;
    QTest::newRow("UTF-8: 0xFF") << QByteArray("application/json; charset=utf-8") << QByteArray("\xff") << failure;
    QTest::newRow("UTF-8: truncated sequence") << QByteArray("application/json") << QByteArray("a\xc3") << failure;
    QTest::newRow("UTF-8: overlong") << QByteArray("application/json") << QByteArray("\xc0\xaf") << failure;
    QTest::newRow("UTF-8: encoded surrogate")
        << QByteArray("application/json") << QByteArray("\xed\xa0\x80") << failure;
    // ISO-8859-1 bytes read as UTF-8 fail; they are not reinterpreted.
    QTest::newRow("UTF-8: Latin-1 bytes") << QByteArray("application/json") << latin1 << failure;
    QTest::newRow("UTF-8: beyond U+10FFFF")
        << QByteArray("application/json") << QByteArray("\xf4\x90\x80\x80") << failure;
}

void ApiDecodeTest::charset()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, messageBytes);
    QFETCH(QString, expected);

    // The bytes are inserted raw into the JSON string, so only the charset decides how they are
    // read.
    const QByteArray body = R"({"message":")" + messageBytes + R"("})";
    try {
        // Status 400 makes decode throw on every row: an ApiException once the text is readable,
        // DecodingFailure otherwise.
        ApiClient::decode(400, headersWith(contentType), body);
        QFAIL("decode returned an object for an error status");
    } catch (const ApiException &e) {
        // When a failure was expected, the message is printed to show what decode read instead.
        QVERIFY2(!expected.isNull(), qPrintable(e.message()));
        QCOMPARE(e.message(), expected);
    } catch (const DecodingFailure &) {
        QVERIFY(expected.isNull());
    }
}

void ApiDecodeTest::customerMembers_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QByteArray>("value"); // JSON text, or "<missing>"
    QTest::addColumn<bool>("valid");

    struct Row
    {
        const char *member;
        const char *value;
        bool valid;
    };
    // id must be a JSON integer within the qint64 range, ends included, so 42.0, 4.2e1 and 1e2
    // fail. name, phone, status and can_connect are required. email, package_name,
    // connect_blocked_reason, start_date, expiry_date and needs_voucher may be missing or null but
    // must have the right type when present. monthly_fee accepts any number, but not text or
    // booleans. Unknown members are ignored.
    const Row rows[] = {
        {"id", "<missing>", false},
        {"id", "null", false},
        {"id", R"("42")", false},
        {"id", "42.0", false},
        {"id", "4.2e1", false},
        {"id", "1e2", false},
        {"id", "true", false},
        {"id", "9223372036854775807", true},
        {"id", "9223372036854775808", false},
        {"id", "18446744073709551616", false},
        {"id", "-9223372036854775808", true},
        {"id", "-9223372036854775809", false},
        {"id", "-7", true},
        {"id", "0", true},
        {"name", "<missing>", false},
        {"name", "null", false},
        {"name", "5", false},
        {"name", R"("")", true},
        {"email", "<missing>", true},
        {"email", "null", true},
        {"email", "5", false},
        {"email", "[]", false},
        {"phone", "<missing>", false},
        {"phone", "null", false},
        {"phone", "[]", false},
        {"package_name", "<missing>", true},
        {"package_name", "null", true},
        {"package_name", "{}", false},
        {"monthly_fee", "<missing>", false},
        {"monthly_fee", "null", false},
        {"monthly_fee", R"("9.5")", false},
        {"monthly_fee", "false", false},
        {"monthly_fee", "12", true},
        {"monthly_fee", "1e2", true},
        {"monthly_fee", "-0.5", true},
        {"status", "<missing>", false},
        {"status", "null", false},
        {"status", "false", false},
        {"can_connect", "<missing>", false},
        {"can_connect", "null", false},
        {"can_connect", "1", false},
        {"can_connect", R"("true")", false},
        {"can_connect", "false", true},
        {"connect_blocked_reason", "<missing>", true},
        {"connect_blocked_reason", R"("Plan expired")", true},
        {"connect_blocked_reason", "3", false},
        {"start_date", "null", true},
        {"start_date", "20240131", false},
        {"expiry_date", "<missing>", true},
        {"expiry_date", "{}", false},
        {"needs_voucher", "<missing>", true},
        {"needs_voucher", "null", true},
        {"needs_voucher", "true", true},
        {"needs_voucher", R"("yes")", false},
        {"needs_voucher", "0", false},
        {"unknown_member", "<missing>", true},
        {"another_unknown", R"({"deep":[1,2,{"x":null}]})", true},
    };
    for (const Row &row : rows)
        QTest::addRow("%s = %s", row.member, row.value) << row.member << QByteArray(row.value) << row.valid;
}

void ApiDecodeTest::customerMembers()
{
    QFETCH(QString, member);
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);

    const Json object = withMember(customerJson, member, value);
    if (valid) {
        // A valid row only has to not throw.
        Customer::fromJson(object);
    } else {
        // Captures the ShapeFailure. If none is thrown, the runtime_error escapes and fails the
        // row.
        const ShapeFailure failure = [&] {
            try {
                Customer::fromJson(object);
            } catch (const ShapeFailure &e) {
                return e;
            }
            throw std::runtime_error("no ShapeFailure");
        }();
        // The failure text must name the offending member in double quotes, e.g. "phone".
        QVERIFY2(failure.text().contains('"' + member + '"'), qPrintable(failure.text()));
    }
}

void ApiDecodeTest::customerValues()
{
    // Every member of the full record is checked against the literal in customerJson.
    const Customer c = Customer::fromJson(Json::parse(customerJson));
    QCOMPARE(c.id(), 42);
    QCOMPARE(c.name(), QStringLiteral("Ana Souza"));
    QCOMPARE(c.email(), QStringLiteral("ana@example.com"));
    QCOMPARE(c.phone(), QStringLiteral("+5511999990000"));
    QCOMPARE(c.packageName(), QStringLiteral("Basic"));
    QCOMPARE(c.monthlyFee(), 9.5);
    QCOMPARE(c.status(), QStringLiteral("active"));
    QCOMPARE(c.canConnect(), true);
    QCOMPARE(c.connectBlockedReason(), std::nullopt);
    QCOMPARE(c.startDate(), QStringLiteral("2024-01-31T10:00:00.000000Z")); // kept exactly as sent
    QCOMPARE(c.expiryDate(), QStringLiteral("2024-02-29"));
    QCOMPARE(c.needsVoucher(), false);

    // Optional members missing or null are none; needs_voucher defaults to
    // false; an integer fee becomes the same floating-point value.
    Json sparse = Json::parse(customerJson);
    sparse.erase("email");
    sparse["package_name"] = nullptr;
    sparse.erase("start_date");
    sparse["expiry_date"] = nullptr;
    sparse.erase("needs_voucher");
    sparse["monthly_fee"] = Json::parse("12");
    const Customer s = Customer::fromJson(sparse);
    QCOMPARE(s.email(), std::nullopt);
    QCOMPARE(s.packageName(), std::nullopt);
    QCOMPARE(s.startDate(), std::nullopt);
    QCOMPARE(s.expiryDate(), std::nullopt);
    QCOMPARE(s.needsVoucher(), false);
    QCOMPARE(s.monthlyFee(), 12.0);
    sparse["needs_voucher"] = nullptr;
    // An explicit null behaves like a missing needs_voucher: false.
    QCOMPARE(Customer::fromJson(sparse).needsVoucher(), false);
    sparse["needs_voucher"] = true;
    QCOMPARE(Customer::fromJson(sparse).needsVoucher(), true);

    // The extremes of the integer range survive.
    Json big = Json::parse(customerJson);
    // Both ends of the qint64 range come through unchanged.
    big["id"] = Json::parse("9223372036854775807");
    QCOMPARE(Customer::fromJson(big).id(), std::numeric_limits<qint64>::max());
    big["id"] = Json::parse("-9223372036854775808");
    QCOMPARE(Customer::fromJson(big).id(), std::numeric_limits<qint64>::min());

    // Members are read in table order: the first bad one is reported.
    Json twoBad = Json::parse(customerJson);
    twoBad["phone"] = 1;
    twoBad["name"] = 1;
    try {
        Customer::fromJson(twoBad);
        QFAIL("no ShapeFailure");
    } catch (const ShapeFailure &e) {
        QVERIFY2(e.text().contains(QStringLiteral("\"name\"")), qPrintable(e.text()));
    }

    // Not an object at all.
    QVERIFY_THROWS_EXCEPTION(ShapeFailure, Customer::fromJson(Json::array()));
}

void ApiDecodeTest::serverMembers_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("valid");

    struct Row
    {
        const char *member;
        const char *value;
        bool valid;
    };
    // Server ids follow the same integer rules as customer ids: 3.0 and values beyond qint64 are
    // rejected. name, location and status are required text. country_code and flag may be missing
    // or null. A missing load is accepted.
    const Row rows[] = {
        {"id", "<missing>", false},
        {"id", "null", false},
        {"id", "3.0", false},
        {"id", "3.5", false},
        {"id", R"("3")", false},
        {"id", "9223372036854775808", false},
        {"name", "<missing>", false},
        {"name", "null", false},
        {"name", "[]", false},
        {"location", "<missing>", false},
        {"location", "null", false},
        {"location", "1", false},
        {"country_code", "<missing>", true},
        {"country_code", "null", true},
        {"country_code", "49", false},
        {"flag", "<missing>", true},
        {"flag", "null", true},
        {"flag", "true", false},
        {"status", "<missing>", false},
        {"status", "null", false},
        {"status", "{}", false},
        {"load", "<missing>", true},
    };
    for (const Row &row : rows)
        QTest::addRow("%s = %s", row.member, row.value) << row.member << QByteArray(row.value) << row.valid;
}

void ApiDecodeTest::serverMembers()
{
    QFETCH(QString, member);
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);

    const Json object = withMember(serverJson, member, value);
    // Only the exception type is checked here; unlike customerMembers, the text is not.
    if (valid)
        VpnServer::fromJson(object);
    else
        QVERIFY_THROWS_EXCEPTION(ShapeFailure, VpnServer::fromJson(object));
}

void ApiDecodeTest::serverValues()
{
    const VpnServer s = VpnServer::fromJson(Json::parse(serverJson));
    QCOMPARE(s.id(), 3);
    QCOMPARE(s.name(), QStringLiteral("Frankfurt 1"));
    QCOMPARE(s.location(), QStringLiteral("Frankfurt, DE"));
    QCOMPARE(s.countryCode(), QStringLiteral("DE"));
    // The flag emoji arrives as the same characters that were sent.
    QCOMPARE(s.flag(), QStringLiteral("🇩🇪"));
    QCOMPARE(s.status(), QStringLiteral("online"));

    // "flag" null and no "country_code": both none.
    Json sparse = Json::parse(serverJson);
    sparse["flag"] = nullptr;
    sparse.erase("country_code");
    const VpnServer t = VpnServer::fromJson(sparse);
    QCOMPARE(t.flag(), std::nullopt);
    QCOMPARE(t.countryCode(), std::nullopt);
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(ApiDecodeTest)
#include "tst_api_decode.moc"
