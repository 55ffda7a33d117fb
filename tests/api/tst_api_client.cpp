// The backend client against a real HTTP server on 127.0.0.1: what goes on
// the wire for every endpoint, what comes back, time-out and transport
// failures, and store failures while the headers are built.
#include "await_task.h"
#include "fake_secure_store.h"
#include "services/api_client.h"
#include "test_http_server.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// Each value picks one ApiClient call in run(). The three register variants differ only in the
// voucher argument: none, an empty string, or a code padded with spaces.
enum class Op {
    Login,
    Register,
    RegisterEmptyVoucher,
    RegisterWithVoucher,
    Me,
    Servers,
    GetPeerConfig,
    RevokePeer,
    RedeemVoucher,
    ForgotPassword,
    ResetPassword,
    Logout
};

// A customer record whose values results() checks: id 42, an integer monthly_fee of 10 and phone
// "+55119"; email and expiry_date are null.
const QByteArray customerJson
    = R"({"id":42,"name":"Ana","email":null,"phone":"+55119","package_name":"Basic","monthly_fee":10,)"
      R"("status":"active","can_connect":true,"connect_blocked_reason":null,"start_date":"2024-01-31",)"
      R"("expiry_date":null})";

// One reply that satisfies every endpoint's result.
const QByteArray universalReply = R"({"token":"new-token","customer":)" + customerJson
    + R"(,"data":[{"id":7,"name":"B","location":"L","status":"online"},)"
      R"({"id":3,"name":"A","location":"K","flag":null,"status":"online"}],)"
      R"("config":{"text":"[Interface]\nPrivateKey = abc=\n"}})";

// Awaits the typed task and throws its value away, so every branch of run() has the same
// QCoro::Task<> type. An exception from the inner task still reaches whoever awaits the wrapper.
template <typename T> QCoro::Task<> drop(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// Starts the operation; its result is dropped.
QCoro::Task<> run(ApiClient &client, Op op)
{
    // Texts with quotes, backslashes and non-ASCII letters, sent unchanged.
    const QString password = QStringLiteral(" pässwörd \"q\" \\ ");
    // forgotPassword, resetPassword and logout already return QCoro::Task<>, so those branches
    // return the task directly without drop().
    switch (op) {
    case Op::Login:
        return drop(client.login(QStringLiteral("ana@example.com"), password));
    case Op::Register:
        return drop(client.registerAccount(QStringLiteral("Ana Souza"), QStringLiteral("+55 11 9999"),
            QStringLiteral("ana@example.com"), password, std::nullopt));
    case Op::RegisterEmptyVoucher:
        return drop(client.registerAccount(
            QStringLiteral("Ana"), QStringLiteral("1"), QStringLiteral("a@b.c"), QStringLiteral("p"), QString()));
    case Op::RegisterWithVoucher:
        return drop(client.registerAccount(QStringLiteral("Ana"), QStringLiteral("1"), QStringLiteral("a@b.c"),
            QStringLiteral("p"), QStringLiteral(" VCH-1 ")));
    case Op::Me:
        return drop(client.me());
    case Op::Servers:
        return drop(client.servers());
    case Op::GetPeerConfig:
        return drop(client.getPeerConfig(12));
    case Op::RevokePeer:
        // The id is above 2^53, so any conversion through double would change the digits that
        // requests_data expects in the path.
        return drop(client.revokePeer(9007199254740993));
    case Op::RedeemVoucher:
        // The code holds a non-ASCII letter; requests_data expects it in the body as UTF-8.
        return drop(client.redeemVoucher(QStringLiteral("ABCD-ÉFGH")));
    case Op::ForgotPassword:
        return client.forgotPassword(QStringLiteral("ana@example.com"));
    case Op::ResetPassword:
        return client.resetPassword(QStringLiteral("ana@example.com"), QStringLiteral("123456"), password);
    case Op::Logout:
        return client.logout();
    }
    // Every enumerator returns above, so this is reached only with an Op value outside the enum.
    Q_UNREACHABLE();
}

} // namespace

// Lets Op serve as a QTest data column that QFETCH can read.
Q_DECLARE_METATYPE(Op)

class ApiClientTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requests_data();
    void requests();
    void results();
    void emptySuccessBodies_data();
    void emptySuccessBodies();
    void errorReplies();
    void logoutSucceedsWhateverTheStatus_data();
    void logoutSucceedsWhateverTheStatus();
    void logoutStillFailsInTransport();
    void timeout();
    void transportFailures_data();
    void transportFailures();
    void storeFailureWhileBuildingHeaders();
    void headersOperation();
    void clientDestroyedWhileWaiting();
    void oneNetworkAccessManager();

private:
    // Recreated in init() for every test function and every data row, so queued responses and
    // request counts never carry over between tests.
    std::unique_ptr<TestHttpServer> m_server;
    // Shared through AuthStorage with every client a test builds, so setValue, faults and
    // readCount on it affect and observe what those clients read.
    std::shared_ptr<FakeSecureStore> m_store;
    std::unique_ptr<ApiClient> m_client;
};

void ApiClientTest::init()
{
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->isListening());
    m_store = std::make_shared<FakeSecureStore>();
    // The client reads the token through the same store object the test controls, and sends to the
    // local server's base URL.
    m_client = std::make_unique<ApiClient>(AuthStorage(m_store), m_server->baseUrl());
}

// Tears down in reverse order of creation: the client goes before the store it reads and the
// server it talks to.
void ApiClientTest::cleanup()
{
    m_client.reset();
    m_store.reset();
    m_server.reset();
}

void ApiClientTest::requests_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<bool>("tokenStored");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("sendsToken");
    QTest::addColumn<QByteArray>("body");

    const QByteArray password = R"(" pässwörd \"q\" \\ ")";
    struct Row
    {
        const char *name;
        Op op;
        const char *method;
        const char *path;
        bool withAuth;
        QByteArray body;
    };
    // Bodies are compared byte for byte, so member order matters. device_name comes last, after
    // voucher_code when there is one. An empty voucher adds no voucher_code at all, and " VCH-1 "
    // is sent untrimmed. Endpoints that take no body expect an empty one.
    const Row rows[] = {
        {"login", Op::Login, "POST", "/api/login", false,
            R"({"login":"ana@example.com","password":)" + password + R"(,"device_name":"macos-app"})"},
        {"register", Op::Register, "POST", "/api/register", false,
            R"({"name":"Ana Souza","phone":"+55 11 9999","email":"ana@example.com","password":)" + password
                + R"(,"device_name":"macos-app"})"},
        {"register, empty voucher", Op::RegisterEmptyVoucher, "POST", "/api/register", false,
            R"({"name":"Ana","phone":"1","email":"a@b.c","password":"p","device_name":"macos-app"})"},
        {"register, voucher", Op::RegisterWithVoucher, "POST", "/api/register", false,
            R"({"name":"Ana","phone":"1","email":"a@b.c","password":"p","voucher_code":" VCH-1 ","device_name":"macos-app"})"},
        {"me", Op::Me, "GET", "/api/me", true, {}},
        {"servers", Op::Servers, "GET", "/api/servers", true, {}},
        {"getPeerConfig", Op::GetPeerConfig, "POST", "/api/servers/12/peer", true, {}},
        {"revokePeer", Op::RevokePeer, "DELETE", "/api/servers/9007199254740993/peer", true, {}},
        {"redeemVoucher", Op::RedeemVoucher, "POST", "/api/vouchers/redeem", true,
            QStringLiteral(R"({"code":"ABCD-ÉFGH"})").toUtf8()},
        {"forgotPassword", Op::ForgotPassword, "POST", "/api/password/forgot", false, R"({"email":"ana@example.com"})"},
        {"resetPassword", Op::ResetPassword, "POST", "/api/password/reset", false,
            R"({"email":"ana@example.com","code":"123456","password":)" + password + "}"},
        {"logout", Op::Logout, "POST", "/api/logout", true, {}},
    };
    // Each endpoint is run once with a stored token and once without. An Authorization header is
    // expected only when the endpoint uses one and a token exists. For example, "me, no token"
    // expects only Accept and Content-Type.
    for (const Row &row : rows) {
        for (const bool tokenStored : {true, false}) {
            QTest::addRow("%s, %s", row.name, tokenStored ? "token stored" : "no token")
                << row.op << tokenStored << QByteArray(row.method) << QByteArray(row.path)
                << (row.withAuth && tokenStored) << row.body;
        }
    }
}

void ApiClientTest::requests()
{
    QFETCH(Op, op);
    QFETCH(bool, tokenStored);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(bool, sendsToken);
    QFETCH(QByteArray, body);

    // The token holds "|" and non-ASCII letters, so the Authorization value must carry its UTF-8
    // bytes unchanged.
    if (tokenStored)
        m_store->setValue(QStringLiteral("auth_token"), QStringLiteral("1|tökén"));
    // One reply that every endpoint can parse, so each row reaches the point of sending.
    m_server->enqueue(ScriptedResponse::json(200, universalReply));

    await(run(*m_client, op));

    // Exactly one request: the client neither retries nor sends anything extra.
    QCOMPARE(m_server->requestCount(), 1);
    const RecordedRequest request = m_server->lastRequest();
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, path);
    QCOMPARE(request.body, body);

    // Accept, Content-Type and (with a token, where the endpoint wants one)
    // Authorization, once each, in this order, with exactly these values.
    RawHeaders ours;
    // Only these three headers are kept, so headers the transport adds, such as Host or
    // Content-Length, are ignored. Names are matched here without regard to case, but the pairs
    // are then compared exactly, so spelling, case, order and repetition must all match expected.
    for (const auto &header : request.headers) {
        const QByteArray name = header.first.toLower();
        if (name == "accept" || name == "content-type" || name == "authorization")
            ours.append(header);
    }
    RawHeaders expected{{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    if (sendsToken)
        expected.append(QPair<QByteArray, QByteArray>("Authorization", "Bearer " + QStringLiteral("1|tökén").toUtf8()));
    QCOMPARE(ours, expected);
    // No Cookie header is sent.
    QVERIFY(!request.header("Cookie"));
    // The six endpoints that take no token never read the store. Every other endpoint reads it
    // exactly once, even when nothing is stored: "me, no token" still counts one read.
    QCOMPARE(m_store->readCount(),
        (op == Op::Login || op == Op::Register || op == Op::RegisterEmptyVoucher || op == Op::RegisterWithVoucher
            || op == Op::ForgotPassword || op == Op::ResetPassword)
            ? 0
            : 1);
}

void ApiClientTest::results()
{
    m_server->setResponse("POST", "/api/login", ScriptedResponse::json(200, universalReply));
    const AuthResult auth = await(m_client->login(QStringLiteral("a"), QStringLiteral("b")));
    QCOMPARE(auth.token, QStringLiteral("new-token"));
    // monthly_fee arrives as the integer 10 and is read as the floating-point value 10.0.
    QCOMPARE(auth.customer.id(), 42);
    QCOMPARE(auth.customer.monthlyFee(), 10.0);

    m_server->setResponse("POST", "/api/register", ScriptedResponse::json(201, universalReply));
    // A 201 counts as success just like 200.
    QCOMPARE(await(m_client->registerAccount("n", "p", "e", "pw", std::nullopt)).token, QStringLiteral("new-token"));

    m_server->setResponse("GET", "/api/me", ScriptedResponse::json(200, R"({"customer":)" + customerJson + "}"));
    QCOMPARE(await(m_client->me()).name(), QStringLiteral("Ana"));

    // Servers in the order sent.
    m_server->setResponse("GET", "/api/servers", ScriptedResponse::json(200, universalReply));
    // Ids 7 then 3 show that servers keep the order of the reply and are not sorted. The second
    // entry's null flag becomes std::nullopt.
    const QList<VpnServer> servers = await(m_client->servers());
    QCOMPARE(servers.size(), 2);
    QCOMPARE(servers[0].id(), 7);
    QCOMPARE(servers[1].id(), 3);
    QCOMPARE(servers[1].flag(), std::nullopt);

    // The configuration text unchanged, newlines included.
    m_server->setResponse("POST", "/api/servers/5/peer", ScriptedResponse::json(200, universalReply));
    // The \n escapes in the JSON text come back as real newline characters.
    QCOMPARE(await(m_client->getPeerConfig(5)), QStringLiteral("[Interface]\nPrivateKey = abc=\n"));

    m_server->setResponse("POST", "/api/vouchers/redeem", ScriptedResponse::json(200, universalReply));
    QCOMPARE(await(m_client->redeemVoucher("x")).phone(), QStringLiteral("+55119"));

    // Required members missing or mistyped: shape failures.
    const auto shapeOf = [&](const QByteArray &method, const QByteArray &path, const QByteArray &reply, Op op) {
        m_server->setResponse(method, path, ScriptedResponse::json(200, reply));
        return awaitFailure<ShapeFailure>(run(*m_client, op)).typeName();
    };
    const QString shape = QStringLiteral("Unexpected reply");
    // Each reply below parses as JSON but breaks one rule: no token, a numeric token, a customer
    // that is an array or lacks required members, data that is not a list or holds a non-object,
    // config given as a bare string or with null text, and a null customer.
    QCOMPARE(shapeOf("POST", "/api/login", R"({"customer":)" + customerJson + "}", Op::Login), shape);
    QCOMPARE(shapeOf("POST", "/api/login", R"({"token":5,"customer":)" + customerJson + "}", Op::Login), shape);
    QCOMPARE(shapeOf("POST", "/api/login", R"({"token":"t","customer":[]})", Op::Login), shape);
    QCOMPARE(shapeOf("POST", "/api/login", R"({"token":"t","customer":{"id":1.5}})", Op::Login), shape);
    QCOMPARE(shapeOf("GET", "/api/servers", R"({"data":{}})", Op::Servers), shape);
    QCOMPARE(
        shapeOf("GET", "/api/servers", R"({"data":[{"id":1,"name":"a","location":"b","status":"c"},7]})", Op::Servers),
        shape);
    QCOMPARE(shapeOf("POST", "/api/servers/12/peer", R"({"config":"[Interface]"})", Op::GetPeerConfig), shape);
    QCOMPARE(shapeOf("POST", "/api/servers/12/peer", R"({"config":{"text":null}})", Op::GetPeerConfig), shape);
    QCOMPARE(shapeOf("GET", "/api/me", R"({"customer":null})", Op::Me), shape);
}

void ApiClientTest::emptySuccessBodies_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("forgotPassword") << Op::ForgotPassword << true;
    QTest::newRow("resetPassword") << Op::ResetPassword << true;
    QTest::newRow("revokePeer") << Op::RevokePeer << true;
    QTest::newRow("me") << Op::Me << false;
    QTest::newRow("redeemVoucher") << Op::RedeemVoucher << false;
    QTest::newRow("servers") << Op::Servers << false;
    QTest::newRow("login") << Op::Login << false;
}

void ApiClientTest::emptySuccessBodies()
{
    QFETCH(Op, op);
    QFETCH(bool, succeeds);
    // A 200 with an empty body decodes to an empty object. Endpoints that read no members succeed;
    // those that need members fail with ShapeFailure.
    ScriptedResponse empty = ScriptedResponse::json(200, {});
    m_server->enqueue(empty);
    if (succeeds)
        await(run(*m_client, op));
    else
        awaitFailure<ShapeFailure>(run(*m_client, op));
}

void ApiClientTest::errorReplies()
{
    // The decoded message reaches the caller as ApiException, whatever the endpoint.
    m_server->enqueue(ScriptedResponse::json(
        422, R"({"message":"The given data was invalid.","errors":{"email":["Taken.","Invalid."]}})"));
    // "Taken." is chosen over the top-level message: the first entry of the first errors member
    // wins.
    QCOMPARE(awaitFailure<ApiException>(m_client->forgotPassword("x")).message(), QStringLiteral("Taken."));

    // A 401 with no body still gives an ApiException, carrying the fallback text.
    m_server->enqueue(ScriptedResponse::json(401, {}));
    QCOMPARE(awaitFailure<ApiException>(m_client->me()).message(),
        QStringLiteral("Something went wrong. Please try again."));

    // 401 with a challenge header is still an answer, not a transport failure.
    ScriptedResponse challenge = ScriptedResponse::json(401, R"({"message":"Unauthenticated."})");
    challenge.headers.append(QPair<QByteArray, QByteArray>("WWW-Authenticate", "Bearer"));
    m_server->enqueue(challenge);
    QCOMPARE(awaitFailure<ApiException>(m_client->servers()).message(), QStringLiteral("Unauthenticated."));

    // Redirects are not followed: the 3xx is the answer.
    ScriptedResponse redirect = ScriptedResponse::json(302, R"({"message":"Moved."})");
    redirect.headers.append(QPair<QByteArray, QByteArray>("Location", "/api/elsewhere"));
    m_server->enqueue(redirect);
    QCOMPARE(awaitFailure<ApiException>(m_client->me()).message(), QStringLiteral("Moved."));
    // Four requests for four calls: the 302 did not cause a second request to the Location target.
    QCOMPARE(m_server->requestCount(), 4);

    // An HTML error page is unreadable, not a message.
    m_server->enqueue(ScriptedResponse::withContentType(500, "text/html", "<html><h1>500</h1></html>"));
    // An error status with an HTML body yields DecodingFailure, not ApiException.
    QCOMPARE(awaitFailure<DecodingFailure>(m_client->me()).typeName(), QStringLiteral("Unreadable reply"));

    // UTF-8 by default for application/json; text/plain read as ISO-8859-1.
    const QByteArray body = QStringLiteral(R"({"message":"Código inválido"})").toUtf8();
    m_server->enqueue(ScriptedResponse::json(422, body));
    QCOMPARE(awaitFailure<ApiException>(m_client->redeemVoucher("x")).message(), QStringLiteral("Código inválido"));
    m_server->enqueue(ScriptedResponse::withContentType(422, "text/plain", body));
    // Read as ISO-8859-1, each two-byte UTF-8 letter turns into two characters, which is exactly
    // the expected value.
    QCOMPARE(awaitFailure<ApiException>(m_client->redeemVoucher("x")).message(),
        QString::fromLatin1(QStringLiteral("Código inválido").toUtf8()));
}

void ApiClientTest::logoutSucceedsWhateverTheStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("200") << 200 << QByteArray("application/json") << QByteArray(R"({"message":"Logged out."})");
    QTest::newRow("204 empty") << 204 << QByteArray() << QByteArray();
    QTest::newRow("401") << 401 << QByteArray("application/json") << QByteArray(R"({"message":"Unauthenticated."})");
    QTest::newRow("500 HTML") << 500 << QByteArray("text/html") << QByteArray("<html>oops</html>");
    QTest::newRow("200 not JSON") << 200 << QByteArray("application/json") << QByteArray("[not json");
    QTest::newRow("200 invalid UTF-8") << 200 << QByteArray("application/json") << QByteArray("\xff\xfe");
}

void ApiClientTest::logoutSucceedsWhateverTheStatus()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    // A token is stored so the logout request carries Authorization and reaches the server.
    m_store->setValue(QStringLiteral("auth_token"), QStringLiteral("t"));
    m_server->enqueue(ScriptedResponse::withContentType(status, contentType, body));
    // Must complete without throwing for every row, including the 500 HTML page, the invalid JSON
    // and the invalid UTF-8.
    await(m_client->logout());
    QCOMPARE(m_server->lastRequest().path, QByteArray("/api/logout"));
}

void ApiClientTest::logoutStillFailsInTransport()
{
    // (Qt quietly resends a request whose connection closed before any reply
    // byte, so every attempt is closed.)
    m_server->setResponse("POST", "/api/logout", ScriptedResponse::closeConnection());
    // Every attempt meets a closed connection, so logout reports TransportFailure even though it
    // ignores status and body.
    awaitFailure<TransportFailure>(m_client->logout());
    // The reply announces 5000 bytes, sends fewer and then closes. This truncated answer is a
    // transport failure, not a reply that logout may ignore.
    ScriptedResponse cut = ScriptedResponse::json(200, R"({"message":)");
    cut.headers.append(QPair<QByteArray, QByteArray>("Content-Length", "5000"));
    cut.closeAfter = true;
    m_server->setResponse("POST", "/api/logout", cut);
    awaitFailure<TransportFailure>(m_client->logout());
}

void ApiClientTest::timeout()
{
    // A 200 ms limit keeps the test short. The wrong-port setup in transportFailures instead uses
    // 10 s, so a timeout cannot hide a transport error there.
    ApiClient client(AuthStorage(m_store), m_server->baseUrl(), 200ms);
    m_server->enqueue(ScriptedResponse::neverAnswer());
    const TimeoutFailure failure = awaitFailure<TimeoutFailure>(client.me());
    QCOMPARE(failure.typeName(), QStringLiteral("Timeout"));
    // The text states the limit that was in force, in milliseconds.
    QCOMPARE(failure.text(), QStringLiteral("The server did not answer within 200 ms."));
    // The timed-out request was not sent a second time.
    QCOMPARE(m_server->requestCount(), 1);
    // The request was given up: its connection is closed.
    QVERIFY(waitUntil([&] { return m_server->openConnections() == 0; }));

    // An answer that comes too late counts as none, for logout too.
    ScriptedResponse late = ScriptedResponse::json(200, universalReply);
    // 1500 ms is well past the 200 ms limit, so the answer arrives only after the timeout has
    // fired.
    late.delay = 1500ms;
    m_server->enqueue(late);
    awaitFailure<TimeoutFailure>(client.logout());

    // The default limit is 20 seconds and names itself so.
    QCOMPARE(ApiClient::defaultTimeout, std::chrono::milliseconds(20000));
}

void ApiClientTest::transportFailures_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("connection refused") << 0;
    QTest::newRow("closed without answer") << 1;
    QTest::newRow("body shorter than announced") << 2;
    QTest::newRow("garbage instead of HTTP") << 3;
}

void ApiClientTest::transportFailures()
{
    QFETCH(int, kind);
    QUrl url = m_server->baseUrl();
    // Each kind sets up a different failure: a port nobody listens on, a connection closed with no
    // reply, a body shorter than its Content-Length, and bytes that are not HTTP.
    if (kind == 0) {
        QTcpServer probe;
        // Port 0 asks the system for a free port. Listening and then closing yields a port number
        // with nothing behind it, so connecting is refused.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(probe.serverPort()));
        probe.close(); // nobody listens there any more
    } else if (kind == 1) {
        m_server->setResponse("GET", "/api/me", ScriptedResponse::closeConnection()); // Qt resends once
    } else if (kind == 2) {
        ScriptedResponse lie = ScriptedResponse::json(200, R"({"customer":)");
        lie.headers.append(QPair<QByteArray, QByteArray>("Content-Length", "5000"));
        lie.closeAfter = true;
        m_server->setResponse("GET", "/api/me", lie);
    } else {
        m_server->setResponse("GET", "/api/me", ScriptedResponse::raw("SMTP ready\r\n\x01\x02\r\n\r\n"));
    }
    // The 10 s limit is far longer than any of these failures takes, so the result is a transport
    // error and never a timeout.
    ApiClient client(AuthStorage(m_store), url, 10s);
    // Only TransportFailure is caught. Any other exception escapes and fails the test, and success
    // reaches QFAIL.
    try {
        await(client.me());
        QFAIL("me() succeeded");
    } catch (const TransportFailure &e) {
        QCOMPARE(e.typeName(), QStringLiteral("Network error"));
        QVERIFY(!e.text().isEmpty());
    }
}

void ApiClientTest::storeFailureWhileBuildingHeaders()
{
    m_store->setValue(QStringLiteral("auth_token"), QStringLiteral("t"));
    // With a token present, every read of the store now fails with the text set below.
    m_store->setReadFault(FakeSecureStore::Fault::Fail);
    m_store->setFailureText(QStringLiteral("Keychain locked."));
    m_server->enqueue(ScriptedResponse::json(200, universalReply));

    // Every endpoint that uses the token fails with the store's own type and text.
    for (const Op op : {Op::Me, Op::Servers, Op::GetPeerConfig, Op::RevokePeer, Op::RedeemVoucher, Op::Logout}) {
        const StoreFailure failure = awaitFailure<StoreFailure>(run(*m_client, op));
        QCOMPARE(failure.typeName(), QStringLiteral("Keychain error"));
        QCOMPARE(failure.text(), QStringLiteral("Keychain locked."));
    }
    // The headers are built before anything is sent, so a store failure means no request at all.
    QCOMPARE(m_server->requestCount(), 0); // nothing was sent

    // Endpoints without the token never touch the store.
    await(m_client->forgotPassword("a"));
    QCOMPARE(m_server->requestCount(), 1);

    // A store that is slow to answer does not eat into the time limit.
    ApiClient quick(AuthStorage(m_store), m_server->baseUrl(), 2s);
    m_store->setReadFault(FakeSecureStore::Fault::Hold);
    m_server->enqueue(ScriptedResponse::json(200, R"({"customer":)" + customerJson + "}"));
    QCoro::Task<Customer> pending = quick.me();
    // Waits until the client is actually blocked inside the store read.
    QVERIFY(waitUntil([&] { return m_store->heldCalls() == 1; }));
    // 3 s is longer than the 2 s limit. Success afterwards shows the timer starts only once the
    // headers exist.
    QTest::qWait(3000);
    m_store->setReadFault(FakeSecureStore::Fault::None);
    m_store->release();
    // After release the read completes and the request goes out with the full time limit still
    // ahead.
    QCOMPARE(await(std::move(pending)).id(), 42);
}

void ApiClientTest::headersOperation()
{
    const HeaderList plain{{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    QCOMPARE(await(m_client->headers()), plain);
    QCOMPARE(await(m_client->headers(true)), plain); // no token stored
    // One store read across both calls; with no token stored, no Authorization header appears.
    QCOMPARE(m_store->readCount(), 1);

    m_store->setValue(QStringLiteral("auth_token"), QStringLiteral("abc"));
    HeaderList withToken = plain;
    withToken.append(QPair<QByteArray, QByteArray>("Authorization", "Bearer abc"));
    QCOMPARE(await(m_client->headers(true)), withToken);
    // With false the header is left out even though a token is stored.
    QCOMPARE(await(m_client->headers(false)), plain);

    m_store->setReadFault(FakeSecureStore::Fault::Fail);
    // A failing read comes out of headers(true) as StoreFailure.
    awaitFailure<StoreFailure>(m_client->headers(true));
}

void ApiClientTest::clientDestroyedWhileWaiting()
{
    // A screen may close (and drop its client) while a request is out.
    ScriptedResponse slow = ScriptedResponse::json(200, R"({"customer":)" + customerJson + "}");
    slow.delay = 300ms;
    m_server->enqueue(slow);
    m_store->setValue(QStringLiteral("auth_token"), QStringLiteral("t"));
    auto client = std::make_unique<ApiClient>(AuthStorage(m_store), m_server->baseUrl());
    QCoro::Task<Customer> pending = client->me();
    // Waits until the request has reached the server, so the client is destroyed mid-flight and
    // not before sending.
    QVERIFY(m_server->waitForRequests(1));
    client.reset();
    // The task outlives its client and still completes with the decoded customer.
    QCOMPARE(await(std::move(pending)).id(), 42);
}

void ApiClientTest::oneNetworkAccessManager()
{
    // A static accessor: repeated calls return the same manager.
    QNetworkAccessManager *manager = ApiClient::networkAccessManager();
    QVERIFY(manager);
    QCOMPARE(ApiClient::networkAccessManager(), manager);
    // Parented to the application object, so it is freed together with it.
    QCOMPARE(manager->parent(), QCoreApplication::instance());
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(ApiClientTest)
#include "tst_api_client.moc"
