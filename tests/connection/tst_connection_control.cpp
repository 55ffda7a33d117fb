// Connection control: the session's connect and disconnect against the test
// backend on loopback and a tunnel service with injected faults, and the
// log-out step that takes the tunnel down first. Then the overlaps: signing
// out while a connect or disconnect is under way, signing out twice, a new
// sign-in before an older sign-out ended, and the session's own refusal of a
// second connection operation while one is under way (the tunnel fake holds
// its calls until released, so every overlap is made on purpose, not by timing).

#include "await_task.h"
#include "fake_secure_store.h"
#include "fake_tunnel.h"
#include "state/session_provider.h"
#include "test_http_server.h"

#include <QSignalSpy>
#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

const QByteArray customerJson = R"({"id":1,"name":"Ann","email":"ann@example.com","phone":"+100","package_name":"Basic",
"monthly_fee":5,"status":"active","can_connect":true,"connect_blocked_reason":null,"start_date":null,
"expiry_date":null,"needs_voucher":false})";

QByteArray peerPath(qint64 id)
{
    return TestHttpServer::pathFor("/servers/" + QByteArray::number(id) + "/peer");
}

QByteArray configReply(const QByteArray &text)
{
    return R"({"config":{"text":")" + text + R"("}})";
}

// The connection fields as one notification left them.
struct Snapshot
{
    SessionProvider::VpnStage stage;
    std::optional<qint64> connectedServerId;
    std::optional<QString> vpnError;
    bool operator==(const Snapshot &) const = default;
};

char *toString(const Snapshot &s)
{
    const QString text = QStringLiteral("{stage %1, id %2, error %3}")
                             .arg(int(s.stage))
                             .arg(s.connectedServerId ? QString::number(*s.connectedServerId) : QStringLiteral("none"))
                             .arg(s.vpnError ? *s.vpnError : QStringLiteral("none"));
    return qstrdup(text.toUtf8().constData());
}

// A session over the test backend and a fake tunnel, with a stored token.
struct Fixture
{
    TestHttpServer server;
    std::shared_ptr<FakeSecureStore> store = std::make_shared<FakeSecureStore>();
    std::shared_ptr<FakeTunnel> tunnel = std::make_shared<FakeTunnel>();
    std::shared_ptr<ApiClient> api;
    std::unique_ptr<SessionProvider> session;
    QList<Snapshot> notes;
    // Status and stage at each notification, e.g. "signedIn connecting".
    QStringList timeline;

    // A generous time limit per request, so a loaded machine never trips it;
    // the time-out cases pass a short one.
    explicit Fixture(std::chrono::milliseconds timeout = 20s)
    {
        store->setValue(QStringLiteral("auth_token"), QStringLiteral("t1"));
        api = std::make_shared<ApiClient>(AuthStorage(store), server.baseUrl(), timeout);
        session = std::make_unique<SessionProvider>(api, AuthStorage(store), tunnel);
        QObject::connect(session.get(), &SessionProvider::changed, session.get(), [this] {
            notes.append({session->stage(), session->connectedServerId(), session->vpnError()});
            timeline.append(QStringLiteral("%1 %2").arg(
                QString::fromLatin1(QMetaEnum::fromType<SessionProvider::SessionStatus>().valueToKey(session->status())),
                QString::fromLatin1(QMetaEnum::fromType<SessionProvider::VpnStage>().valueToKey(session->stage()))));
        });
        server.setResponse("POST", peerPath(3), ScriptedResponse::json(200, configReply("[Interface] three")));
        server.setResponse("DELETE", peerPath(3), ScriptedResponse::json(200, "{}"));
    }

    // Brings the fixture to stage connected for server 3, then forgets the
    // notifications and requests so far.
    void connectTo3()
    {
        await(session->connect(3));
        QCOMPARE(session->stage(), SessionProvider::Connected);
        notes.clear();
        server.clearRequests();
    }

    // Signed in with the stored token t1 (the backend knows the customer
    // and lists server 3) and, if asked, connected to server 3; the
    // notifications and requests so far are forgotten.
    void signIn(bool connected)
    {
        server.setResponse("GET", TestHttpServer::pathFor("/me"),
            ScriptedResponse::json(200, "{\"customer\":" + customerJson + "}"));
        server.setResponse("GET", TestHttpServer::pathFor("/servers"),
            ScriptedResponse::json(200,
                R"({"data":[{"id":3,"name":"Oslo","location":"Norway",)"
                R"("country_code":"NO","flag":null,"status":"online"}]})"));
        server.setResponse("POST", TestHttpServer::pathFor("/logout"), ScriptedResponse::json(200, "{}"));
        await(session->bootstrap());
        QCOMPARE(session->status(), SessionProvider::SignedIn);
        if (connected)
            connectTo3();
        notes.clear();
        timeline.clear();
        server.clearRequests();
    }

    // The Authorization header of every request to this method and path.
    QList<QByteArray> tokensSentTo(const QByteArray &method, const QByteArray &path) const
    {
        QList<QByteArray> tokens;
        for (const auto &request : server.requests()) {
            if (request.method == method && request.path == path)
                tokens.append(request.header("Authorization").value_or(QByteArray()));
        }
        return tokens;
    }

    int requestsTo(const QByteArray &method, const QByteArray &path) const
    {
        int count = 0;
        for (const auto &request : server.requests())
            count += request.method == method && request.path == path;
        return count;
    }
};

} // namespace

class ConnectionControlTest : public QObject
{
    Q_OBJECT

private slots:
    void connectSucceeds();
    void connectFails_data();
    void connectFails();
    void disconnect_data();
    void disconnect();
    void failedConnectAfterDisconnectKeepsNoServer();
    void logoutWhileConnected_data();
    void logoutWhileConnected();

    void logoutWhileConnecting_data();
    void logoutWhileConnecting();
    void logoutWhileDisconnecting_data();
    void logoutWhileDisconnecting();
    void doubleLogout_data();
    void doubleLogout();
    void signInBetweenDoubleLogout_data();
    void signInBetweenDoubleLogout();
    void logoutOfNewSessionRunsOnItsOwn();
    void lateResultOfEndedSessionIsDropped_data();
    void lateResultOfEndedSessionIsDropped();
    void operationRefusedWhileOneIsUnderWay_data();
    void operationRefusedWhileOneIsUnderWay();
};

void ConnectionControlTest::connectSucceeds()
{
    Fixture f;
    // A failed attempt first, so the error that the next connect clears is set.
    f.server.enqueue("POST", peerPath(7), ScriptedResponse::json(422, R"({"message":"Try later"})"));
    await(f.session->connect(7));
    QCOMPARE(f.session->vpnError(), QStringLiteral("Try later"));
    f.notes.clear();
    f.server.clearRequests();

    f.server.setResponse("POST", peerPath(7), ScriptedResponse::json(200, configReply("[Interface]\\nPrivateKey = k")));
    await(f.session->connect(7));

    const QList<Snapshot> expected{
        {SessionProvider::Connecting, std::nullopt, std::nullopt},
        {SessionProvider::Connected, 7, std::nullopt},
    };
    QCOMPARE(f.notes, expected);
    QCOMPARE(f.tunnel->configs.last(), QStringLiteral("[Interface]\nPrivateKey = k"));
    QCOMPARE(f.server.requestCount(), 1);
    QCOMPARE(f.server.lastRequest().method, QByteArray("POST"));
    QCOMPARE(f.server.lastRequest().header("Authorization"), QByteArray("Bearer t1"));
}

void ConnectionControlTest::connectFails_data()
{
    QTest::addColumn<ScriptedResponse>("reply");
    QTest::addColumn<std::function<void()>>("tunnelFailure");
    // Null: the text of the client's own failure for the same reply.
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<int>("tunnelCalls");

    const auto ok = ScriptedResponse::json(200, configReply("[Interface] seven"));
    QTest::newRow("backend refuses") << ScriptedResponse::json(403, R"({"message":"Your plan has expired."})")
                                     << std::function<void()>() << QStringLiteral("Your plan has expired.") << 0;
    QTest::newRow("backend refuses with field errors")
        << ScriptedResponse::json(422, R"({"errors":{"server":["Server is full.","x"]},"message":"m"})")
        << std::function<void()>() << QStringLiteral("Server is full.") << 0;
    QTest::newRow("request times out") << ScriptedResponse::neverAnswer() << std::function<void()>() << QString() << 0;
    QTest::newRow("connection closed") << ScriptedResponse::closeConnection() << std::function<void()>() << QString()
                                       << 0;
    QTest::newRow("prompt cancelled") << ok << FakeTunnel::connectFailure(QStringLiteral("User canceled. (-128)"))
                                      << QStringLiteral("User canceled. (-128)") << 1;
    QTest::newRow("tools missing") << ok
                                   << FakeTunnel::toolMissing(QStringLiteral("WireGuard tools not found. Install "
                                                                             "them with: brew install wireguard-tools"))
                                   << QStringLiteral("WireGuard tools not found. Install them with: brew install "
                                                     "wireguard-tools")
                                   << 1;
}

// A failed connect shows the failure's own text, goes back to disconnected
// and keeps the server id of the tunnel that was up before.
void ConnectionControlTest::connectFails()
{
    QFETCH(ScriptedResponse, reply);
    QFETCH(std::function<void()>, tunnelFailure);
    QFETCH(QString, expectedError);
    QFETCH(int, tunnelCalls);

    Fixture f(expectedError.isNull() ? 2s : 20s);
    if (expectedError.isNull()) {
        // What the backend client itself raises for this reply.
        f.server.setResponse("POST", peerPath(7), reply);
        try {
            await(f.api->getPeerConfig(7));
            QFAIL("the request should have failed");
        } catch (const AppFailure &failure) {
            expectedError = failure.text();
        }
        QVERIFY(!expectedError.isEmpty());
        f.server.closeAllConnections();
    }
    f.connectTo3();
    f.tunnel->configs.clear();

    f.server.setResponse("POST", peerPath(7), reply);
    f.tunnel->onConnect.fail = tunnelFailure;
    await(f.session->connect(7));

    const QList<Snapshot> expected{
        {SessionProvider::Connecting, 3, std::nullopt},
        {SessionProvider::Disconnected, 3, expectedError},
    };
    QCOMPARE(f.notes, expected);
    QVERIFY(!expectedError.startsWith(QStringLiteral("Could not reach the server")));
    QCOMPARE(f.tunnel->configs.size(), tunnelCalls);
    f.server.closeAllConnections();
}

void ConnectionControlTest::disconnect_data()
{
    QTest::addColumn<std::function<void()>>("tunnelFailure");
    QTest::addColumn<ScriptedResponse>("revokeReply");
    QTest::addColumn<bool>("backendTold");
    QTest::addColumn<SessionProvider::VpnStage>("stage");
    QTest::addColumn<std::optional<qint64>>("connectedServerId");
    QTest::addColumn<std::optional<QString>>("vpnError");

    const auto ok = ScriptedResponse::json(200, "{}");
    const std::function<void()> none;
    const std::optional<qint64> noId;
    const std::optional<QString> noError;
    QTest::newRow("tunnel down, peer revoked")
        << none << ok << true << SessionProvider::Disconnected << noId << noError;
    QTest::newRow("revocation refused") << none << ScriptedResponse::json(500, R"({"message":"Boom"})") << true
                                        << SessionProvider::Disconnected << noId << noError;
    QTest::newRow("revocation times out")
        << none << ScriptedResponse::neverAnswer() << true << SessionProvider::Disconnected << noId << noError;
    QTest::newRow("revocation connection closed")
        << none << ScriptedResponse::closeConnection() << true << SessionProvider::Disconnected << noId << noError;
    QTest::newRow("tunnel stop refused") << FakeTunnel::connectFailure(QStringLiteral("User canceled. (-128)")) << ok
                                         << false << SessionProvider::Connected << std::optional<qint64>(3)
                                         << std::optional<QString>(QStringLiteral("User canceled. (-128)"));
    QTest::newRow("tools gone") << FakeTunnel::toolMissing(QStringLiteral("WireGuard tools not found.")) << ok << false
                                << SessionProvider::Connected << std::optional<qint64>(3)
                                << std::optional<QString>(QStringLiteral("WireGuard tools not found."));
}

void ConnectionControlTest::disconnect()
{
    QFETCH(std::function<void()>, tunnelFailure);
    QFETCH(ScriptedResponse, revokeReply);
    QFETCH(bool, backendTold);
    QFETCH(SessionProvider::VpnStage, stage);
    QFETCH(std::optional<qint64>, connectedServerId);
    QFETCH(std::optional<QString>, vpnError);

    Fixture f(backendTold ? 2s : 20s);
    f.connectTo3();
    // An error left by an earlier failed attempt is cleared when disconnect starts.
    f.tunnel->onDisconnect.fail = FakeTunnel::connectFailure(QStringLiteral("earlier"));
    await(f.session->disconnect(3));
    f.notes.clear();

    f.tunnel->onDisconnect.fail = tunnelFailure;
    f.server.setResponse("DELETE", peerPath(3), revokeReply);
    await(f.session->disconnect(3));

    const QList<Snapshot> expected{
        {SessionProvider::Disconnecting, 3, std::nullopt},
        {stage, connectedServerId, vpnError},
    };
    QCOMPARE(f.notes, expected);
    // (The network layer sends a request again once when the connection closes unanswered.)
    QCOMPARE(f.requestsTo("DELETE", peerPath(3)) > 0, backendTold);
    QCOMPARE(f.tunnel->disconnectCalls, 2);
    f.server.closeAllConnections();
}

void ConnectionControlTest::failedConnectAfterDisconnectKeepsNoServer()
{
    Fixture f;
    f.connectTo3();
    await(f.session->disconnect(3));
    QCOMPARE(f.session->connectedServerId(), std::nullopt);

    f.server.setResponse("POST", peerPath(7), ScriptedResponse::json(200, configReply("[Interface] seven")));
    f.tunnel->onConnect.fail = FakeTunnel::connectFailure(QStringLiteral("The tunnel did not come up in time."));
    await(f.session->connect(7));
    QCOMPARE(f.session->stage(), SessionProvider::Disconnected);
    QCOMPARE(f.session->connectedServerId(), std::nullopt);
    QCOMPARE(f.session->vpnError(), QStringLiteral("The tunnel did not come up in time."));
}

void ConnectionControlTest::logoutWhileConnected_data()
{
    QTest::addColumn<std::function<void()>>("tunnelFailure");
    QTest::addColumn<SessionProvider::VpnStage>("stage");
    QTest::addColumn<std::optional<qint64>>("connectedServerId");
    QTest::addColumn<std::optional<QString>>("vpnError");
    QTest::addColumn<int>("revocations");

    QTest::newRow("tunnel stopped") << std::function<void()>() << SessionProvider::Disconnected
                                    << std::optional<qint64>() << std::optional<QString>() << 1;
    QTest::newRow("prompt refused") << FakeTunnel::connectFailure(QStringLiteral("User canceled. (-128)"))
                                    << SessionProvider::Connected << std::optional<qint64>(3)
                                    << std::optional<QString>(QStringLiteral("User canceled. (-128)")) << 0;
}

// Signing out takes the tunnel down first; when that fails the customer is
// signed out all the same and the connection fields stay as disconnect left them.
void ConnectionControlTest::logoutWhileConnected()
{
    QFETCH(std::function<void()>, tunnelFailure);
    QFETCH(SessionProvider::VpnStage, stage);
    QFETCH(std::optional<qint64>, connectedServerId);
    QFETCH(std::optional<QString>, vpnError);
    QFETCH(int, revocations);

    Fixture f;
    f.server.setResponse(
        "GET", TestHttpServer::pathFor("/me"), ScriptedResponse::json(200, "{\"customer\":" + customerJson + "}"));
    f.server.setResponse("GET", TestHttpServer::pathFor("/servers"),
        ScriptedResponse::json(200,
            R"({"data":[{"id":3,"name":"Oslo","location":"Norway",)"
            R"("country_code":"NO","flag":null,"status":"online"}]})"));
    f.server.setResponse("POST", TestHttpServer::pathFor("/logout"), ScriptedResponse::json(200, "{}"));
    await(f.session->bootstrap());
    QCOMPARE(f.session->status(), SessionProvider::SignedIn);
    f.connectTo3();

    f.tunnel->onDisconnect.fail = tunnelFailure;
    await(f.session->logout());

    QCOMPARE(f.tunnel->disconnectCalls, 1);
    QCOMPARE(f.session->status(), SessionProvider::SignedOut);
    QCOMPARE(f.session->customer(), std::nullopt);
    QCOMPARE(f.session->stage(), stage);
    QCOMPARE(f.session->connectedServerId(), connectedServerId);
    QCOMPARE(f.session->vpnError(), vpnError);
    QCOMPARE(f.requestsTo("DELETE", peerPath(3)), revocations);
    // The tunnel went down (or failed to) before the backend heard of the log-out.
    QCOMPARE(f.server.lastRequest().path, TestHttpServer::pathFor("/logout"));
    QCOMPARE(f.store->value(QStringLiteral("auth_token")), std::nullopt);
}

void ConnectionControlTest::logoutWhileConnecting_data()
{
    QTest::addColumn<bool>("tunnelComesUp");
    QTest::newRow("the connect brings the tunnel up") << true;
    QTest::newRow("the connect fails") << false;
}

// Signing out while a connect is under way waits for it; a tunnel it brought
// up is taken down and its peer revoked with the session's own token before
// the backend hears of the sign-out. Nothing is left up behind the sign-in
// screen.
void ConnectionControlTest::logoutWhileConnecting()
{
    QFETCH(bool, tunnelComesUp);
    Fixture f;
    f.signIn(false);
    f.tunnel->onConnect.hold = true;
    if (!tunnelComesUp)
        f.tunnel->onConnect.fail = FakeTunnel::connectFailure(QStringLiteral("User canceled. (-128)"));

    QCoro::Task<> connecting = f.session->connect(3);
    QVERIFY(waitUntil([&] { return f.tunnel->held == 1; }));
    QCoro::Task<> signingOut = f.session->logout();
    // The sign-out waits: nothing was sent, nothing deleted.
    QCOMPARE(f.requestsTo("POST", TestHttpServer::pathFor("/logout")), 0);
    QCOMPARE(f.session->status(), SessionProvider::SignedIn);

    f.tunnel->release();
    await(std::move(connecting));
    await(std::move(signingOut));

    QCOMPARE(f.session->status(), SessionProvider::SignedOut);
    QCOMPARE(f.session->stage(), SessionProvider::Disconnected);
    QCOMPARE(f.session->connectedServerId(), std::nullopt);
    QCOMPARE(f.tunnel->connectCalls, 1);
    QCOMPARE(f.tunnel->disconnectCalls, tunnelComesUp ? 1 : 0);
    QCOMPARE(f.store->value(QStringLiteral("auth_token")), std::nullopt);
    QCOMPARE(f.store->removeCount(), 1);

    QList<QByteArray> expectedPaths{peerPath(3)};
    QStringList expectedTimeline{QStringLiteral("SignedIn Connecting")};
    if (tunnelComesUp) {
        expectedPaths << peerPath(3);
        expectedTimeline << QStringLiteral("SignedIn Connected") << QStringLiteral("SignedIn Disconnecting")
                         << QStringLiteral("SignedIn Disconnected");
    } else {
        expectedTimeline << QStringLiteral("SignedIn Disconnected");
    }
    expectedPaths << TestHttpServer::pathFor("/logout");
    expectedTimeline << QStringLiteral("SignedOut Disconnected");
    QList<QByteArray> paths;
    for (const auto &request : f.server.requests())
        paths.append(request.path);
    QCOMPARE(paths, expectedPaths);
    QCOMPARE(f.timeline, expectedTimeline);
    // The peer was revoked, and the backend told, with the session's own token.
    if (tunnelComesUp)
        QCOMPARE(f.tokensSentTo("DELETE", peerPath(3)), QList<QByteArray>{"Bearer t1"});
    QCOMPARE(f.tokensSentTo("POST", TestHttpServer::pathFor("/logout")), QList<QByteArray>{"Bearer t1"});
}

void ConnectionControlTest::logoutWhileDisconnecting_data()
{
    QTest::addColumn<bool>("firstStopFails");
    QTest::newRow("the disconnect succeeds") << false;
    QTest::newRow("the disconnect fails: the sign-out takes the tunnel down itself") << true;
}

// Signing out while a disconnect is under way waits for it. When it took the
// tunnel down, the sign-out goes on at once; when it failed (connected
// again), the sign-out's own first step takes the tunnel down.
void ConnectionControlTest::logoutWhileDisconnecting()
{
    QFETCH(bool, firstStopFails);
    Fixture f;
    f.signIn(true);
    f.tunnel->onDisconnect.hold = true;
    if (firstStopFails) {
        auto calls = std::make_shared<int>(0);
        f.tunnel->onDisconnect.fail = [calls] {
            if ((*calls)++ == 0)
                throw VpnConnectException(QStringLiteral("User canceled. (-128)"));
        };
    }

    QCoro::Task<> disconnecting = f.session->disconnect(3);
    QVERIFY(waitUntil([&] { return f.tunnel->held == 1; }));
    QCoro::Task<> signingOut = f.session->logout();
    QCOMPARE(f.requestsTo("POST", TestHttpServer::pathFor("/logout")), 0);

    f.tunnel->onDisconnect.hold = false;
    f.tunnel->release();
    await(std::move(disconnecting));
    await(std::move(signingOut));

    QCOMPARE(f.session->status(), SessionProvider::SignedOut);
    QCOMPARE(f.session->stage(), SessionProvider::Disconnected);
    QCOMPARE(f.session->connectedServerId(), std::nullopt);
    QCOMPARE(f.session->vpnError(), std::nullopt);
    QCOMPARE(f.tunnel->disconnectCalls, firstStopFails ? 2 : 1);
    QCOMPARE(f.tokensSentTo("DELETE", peerPath(3)), QList<QByteArray>{"Bearer t1"});
    QCOMPARE(f.tokensSentTo("POST", TestHttpServer::pathFor("/logout")), QList<QByteArray>{"Bearer t1"});
    QCOMPARE(f.server.lastRequest().path, TestHttpServer::pathFor("/logout"));
    QCOMPARE(f.store->removeCount(), 1);
    QStringList expectedTimeline{QStringLiteral("SignedIn Disconnecting")};
    if (firstStopFails)
        expectedTimeline << QStringLiteral("SignedIn Connected") << QStringLiteral("SignedIn Disconnecting");
    expectedTimeline << QStringLiteral("SignedIn Disconnected") << QStringLiteral("SignedOut Disconnected");
    QCOMPARE(f.timeline, expectedTimeline);
}

void ConnectionControlTest::doubleLogout_data()
{
    QTest::addColumn<bool>("whileTunnelGoesDown");
    QTest::newRow("second press while the tunnel goes down") << true;
    QTest::newRow("second press while the token is deleted") << false;
}

// Sign Out pressed twice: the second joins the first. One request to the
// backend, one deletion, one sign-out notification, and both callers resume.
void ConnectionControlTest::doubleLogout()
{
    QFETCH(bool, whileTunnelGoesDown);
    Fixture f;
    f.signIn(whileTunnelGoesDown);
    if (whileTunnelGoesDown)
        f.tunnel->onDisconnect.hold = true;
    else
        f.store->setRemoveFault(FakeSecureStore::Fault::Hold);

    QCoro::Task<> first = f.session->logout();
    QVERIFY(waitUntil([&] { return whileTunnelGoesDown ? f.tunnel->held == 1 : f.store->heldCalls() == 1; }));
    QCoro::Task<> second = f.session->logout();
    // The second press neither sends nor deletes anything of its own.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    QCOMPARE(f.requestsTo("POST", TestHttpServer::pathFor("/logout")), whileTunnelGoesDown ? 0 : 1);
    QCOMPARE(f.store->removeCount(), whileTunnelGoesDown ? 0 : 1);
    QCOMPARE(f.session->status(), SessionProvider::SignedIn);
    QVERIFY(!first.isReady());
    QVERIFY(!second.isReady());

    if (whileTunnelGoesDown) {
        f.tunnel->release();
    } else {
        f.store->setRemoveFault(FakeSecureStore::Fault::None);
        f.store->release();
    }
    await(std::move(second));
    QCOMPARE(f.session->status(), SessionProvider::SignedOut);
    await(std::move(first));

    QCOMPARE(f.requestsTo("POST", TestHttpServer::pathFor("/logout")), 1);
    QCOMPARE(f.store->removeCount(), 1);
    QCOMPARE(f.tunnel->disconnectCalls, whileTunnelGoesDown ? 1 : 0);
    QCOMPARE(f.timeline.count(QStringLiteral("SignedOut Disconnected")), 1);
    QCOMPARE(f.store->value(QStringLiteral("auth_token")), std::nullopt);
}

void ConnectionControlTest::signInBetweenDoubleLogout_data()
{
    QTest::addColumn<bool>("whileTunnelGoesDown");
    QTest::newRow("sign-in while the tunnel goes down") << true;
    QTest::newRow("sign-in while the backend is told") << false;
}

// Sign Out pressed twice, then a new sign-in succeeds before the first
// sign-out ended: the new session survives. Its token is never sent to
// /logout nor deleted, and the late sign-out leaves status alone.
void ConnectionControlTest::signInBetweenDoubleLogout()
{
    QFETCH(bool, whileTunnelGoesDown);
    Fixture f;
    f.signIn(whileTunnelGoesDown);
    f.server.setResponse("POST", TestHttpServer::pathFor("/login"),
        ScriptedResponse::json(200, R"({"token":"t2","customer":)" + QByteArray(customerJson).replace("Ann", "Bea") + "}"));
    if (whileTunnelGoesDown)
        f.tunnel->onDisconnect.hold = true;
    else
        f.server.setResponse("POST", TestHttpServer::pathFor("/logout"), ScriptedResponse::neverAnswer());

    QCoro::Task<> first = f.session->logout();
    if (whileTunnelGoesDown)
        QVERIFY(waitUntil([&] { return f.tunnel->held == 1; }));
    else
        QVERIFY(f.server.waitForRequests(1));
    QCoro::Task<> second = f.session->logout();

    QVERIFY(await(f.session->login(QStringLiteral("bea@example.com"), QStringLiteral("bea-secret"))));
    QCOMPARE(f.session->status(), SessionProvider::SignedIn);
    QCOMPARE(f.store->value(QStringLiteral("auth_token")), QStringLiteral("t2"));

    // The first sign-out now goes on: the tunnel comes down, or the backend
    // answers /logout (the connection closes; the request was sent with t1).
    if (whileTunnelGoesDown) {
        f.tunnel->release();
    } else {
        f.server.setResponse("POST", TestHttpServer::pathFor("/logout"), ScriptedResponse::json(200, "{}"));
        f.server.closeAllConnections();
    }
    await(std::move(first));
    await(std::move(second));

    QCOMPARE(f.session->status(), SessionProvider::SignedIn);
    QCOMPARE(f.session->customer()->name(), QStringLiteral("Bea"));
    QCOMPARE(f.store->value(QStringLiteral("auth_token")), QStringLiteral("t2"));
    QCOMPARE(f.store->removeCount(), 0);
    // Nothing of the old sign-out went out with the new token (the peer of
    // the ended session is not revoked with it either).
    for (const auto &request : f.server.requests()) {
        if (request.path == TestHttpServer::pathFor("/logout") || request.path == peerPath(3))
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer t1"));
    }
    QCOMPARE(f.timeline.count(QStringLiteral("SignedOut Disconnected")), 0);
}

// A sign-out of the new session does not join the older sign-out still
// under way (which will leave the new session alone): it runs on its own.
void ConnectionControlTest::logoutOfNewSessionRunsOnItsOwn()
{
    Fixture f;
    f.signIn(true);
    f.server.setResponse("POST", TestHttpServer::pathFor("/login"),
        ScriptedResponse::json(200, R"({"token":"t2","customer":)" + customerJson + "}"));
    f.tunnel->onDisconnect.hold = true;

    QCoro::Task<> old = f.session->logout();
    QVERIFY(waitUntil([&] { return f.tunnel->held == 1; }));
    QVERIFY(await(f.session->login(QStringLiteral("bea@example.com"), QStringLiteral("bea-secret"))));
    QCoro::Task<> current = f.session->logout();
    f.tunnel->release();
    await(std::move(old));
    await(std::move(current));

    QCOMPARE(f.session->status(), SessionProvider::SignedOut);
    QCOMPARE(f.tokensSentTo("POST", TestHttpServer::pathFor("/logout")), QList<QByteArray>{"Bearer t2"});
    QCOMPARE(f.store->value(QStringLiteral("auth_token")), std::nullopt);
    QCOMPARE(f.store->removeCount(), 1);
    QCOMPARE(f.tunnel->disconnectCalls, 1);
}

void ConnectionControlTest::lateResultOfEndedSessionIsDropped_data()
{
    QTest::addColumn<bool>("serverList");
    QTest::newRow("server list") << true;
    QTest::newRow("voucher redemption") << false;
}

// An answer that arrives for a session that has been signed out meanwhile
// does not fill the signed-out state: no server list, no customer.
void ConnectionControlTest::lateResultOfEndedSessionIsDropped()
{
    QFETCH(bool, serverList);
    Fixture f;
    f.signIn(false);
    const QByteArray method = serverList ? "GET" : "POST";
    const QByteArray path = TestHttpServer::pathFor(serverList ? "/servers" : "/vouchers/redeem");
    const ScriptedResponse answer = serverList ? ScriptedResponse::json(200,
                                                     R"({"data":[{"id":3,"name":"Oslo","location":"Norway",)"
                                                     R"("country_code":"NO","flag":null,"status":"online"}]})")
                                               : ScriptedResponse::json(200, "{\"customer\":" + customerJson + "}");
    f.server.setResponse(method, path, ScriptedResponse::neverAnswer());

    std::optional<QCoro::Task<>> loading;
    std::optional<QCoro::Task<bool>> redeeming;
    if (serverList)
        loading.emplace(f.session->loadServers());
    else
        redeeming.emplace(f.session->redeemVoucher(QStringLiteral("CODE-1")));
    QVERIFY(f.server.waitForRequests(1));
    await(f.session->logout());
    QCOMPARE(f.session->status(), SessionProvider::SignedOut);

    // The answer comes after all (the client sends the request again when
    // its connection closes unanswered).
    f.server.setResponse(method, path, answer);
    f.server.closeAllConnections();
    if (serverList)
        await(std::move(*loading));
    else
        QVERIFY(await(std::move(*redeeming)));
    QCOMPARE(f.requestsTo(method, path), 2);
    QCOMPARE(f.session->status(), SessionProvider::SignedOut);
    QCOMPARE(f.session->customer(), std::nullopt);
    QVERIFY(f.session->servers().isEmpty());
}

void ConnectionControlTest::operationRefusedWhileOneIsUnderWay_data()
{
    QTest::addColumn<bool>("firstIsConnect");
    QTest::addColumn<bool>("secondIsConnect");
    QTest::newRow("connect while connecting") << true << true;
    QTest::newRow("disconnect while connecting") << true << false;
    QTest::newRow("connect while disconnecting") << false << true;
    QTest::newRow("disconnect while disconnecting") << false << false;
}

// The session itself refuses to start a connect or disconnect while one is
// under way, whatever its caller checked: the refused call sends nothing,
// calls no tunnel, changes and notifies nothing, and the first one ends as
// it would have alone.
void ConnectionControlTest::operationRefusedWhileOneIsUnderWay()
{
    QFETCH(bool, firstIsConnect);
    QFETCH(bool, secondIsConnect);
    Fixture f;
    f.server.setResponse("POST", peerPath(7), ScriptedResponse::json(200, configReply("[Interface] seven")));
    f.server.setResponse("DELETE", peerPath(7), ScriptedResponse::json(200, "{}"));
    if (!firstIsConnect)
        f.connectTo3();
    f.tunnel->onConnect.hold = true;
    f.tunnel->onDisconnect.hold = true;

    QCoro::Task<> first = firstIsConnect ? f.session->connect(3) : f.session->disconnect(3);
    QVERIFY(waitUntil([&] { return f.tunnel->held == 1; }));
    const QList<Snapshot> before = f.notes;
    const int requestsBefore = f.server.requestCount();

    await(secondIsConnect ? f.session->connect(7) : f.session->disconnect(7));
    QCOMPARE(f.notes, before);
    QCOMPARE(f.session->stage(), firstIsConnect ? SessionProvider::Connecting : SessionProvider::Disconnecting);
    QCOMPARE(f.server.requestCount(), requestsBefore);
    QCOMPARE(f.tunnel->connectCalls + f.tunnel->disconnectCalls, firstIsConnect ? 1 : 2);

    f.tunnel->release();
    await(std::move(first));
    QCOMPARE(f.session->stage(), firstIsConnect ? SessionProvider::Connected : SessionProvider::Disconnected);
    QCOMPARE(f.session->connectedServerId(), firstIsConnect ? std::optional<qint64>(3) : std::nullopt);
    QCOMPARE(f.requestsTo("POST", peerPath(7)) + f.requestsTo("DELETE", peerPath(7)), 0);
    QCOMPARE(f.notes.size(), 2);
}

QTEST_GUILESS_MAIN(ConnectionControlTest)
#include "tst_connection_control.moc"
