// Connection control: the session's connect and disconnect against the test
// backend on loopback and a tunnel service with injected faults, and the
// log-out step that takes the tunnel down first.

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

    // A generous time limit per request, so a loaded machine never trips it;
    // the time-out cases pass a short one.
    explicit Fixture(std::chrono::milliseconds timeout = 20s)
    {
        store->setValue(QStringLiteral("auth_token"), QStringLiteral("t1"));
        api = std::make_shared<ApiClient>(AuthStorage(store), server.baseUrl(), timeout);
        session = std::make_unique<SessionProvider>(api, AuthStorage(store), tunnel);
        QObject::connect(session.get(), &SessionProvider::changed, session.get(), [this] {
            notes.append({session->stage(), session->connectedServerId(), session->vpnError()});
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

QTEST_GUILESS_MAIN(ConnectionControlTest)
#include "tst_connection_control.moc"
