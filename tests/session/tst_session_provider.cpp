// The session state against a backend on loopback and the real Secret
// Service; the token store's own failures through a fake store.
#include "await_task.h"
#include "fake_secure_store.h"
#include "plugins/keychain_secure_store.h"
#include "state/session_provider.h"
#include "test_http_server.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// Used as is inside the login reply and wrapped by customerBody for /api/me and voucher replies.
const QByteArray customerJson = R"({"id":7,"name":"Ann Example","email":"ann@example.com","phone":"01700000000",
"package_name":"Monthly","monthly_fee":5,"status":"active","can_connect":true,"connect_blocked_reason":null,
"start_date":"2026-12-01","expiry_date":"2026-12-31","needs_voucher":false})";

// Replaces the name, so a later reply can be told apart from an earlier one, as "Ann Renewed" is
// after a redeem.
QByteArray customerBody(const QByteArray &name = "Ann Example")
{
    QByteArray json = customerJson;
    json.replace("Ann Example", name);
    // Wraps the customer under a "customer" key, the shape the me and redeem replies are scripted
    // with.
    return "{\"customer\":" + json + "}";
}

// Two servers, the second with null country_code and flag, so the checks on a list of 2 also cover
// entries with null fields.
const QByteArray serversBody = R"({"data":[{"id":1,"name":"Frankfurt 1","location":"Germany","country_code":"DE",
"flag":"🇩🇪","status":"online"},{"id":2,"name":"Tokyo","location":"Japan","country_code":null,"flag":null,"status":"online"}]})";

// What a watcher saw at one notification.
struct Seen
{
    // Snapshot of the provider's state at one changed notification, so tests can check what was
    // visible at each step and not only the end state.
    SessionProvider::SessionStatus status;
    bool hasCustomer;
    qsizetype servers;
    std::optional<QString> errorMessage;
};

} // namespace

class SessionProviderTest : public QObject
{
    Q_OBJECT

private:
    // Parented to the test object but deleted by hand in cleanup, so each test row gets a fresh
    // server.
    TestHttpServer *server = nullptr;
    // The real keychain store, made once for the whole run; init clears its token before each
    // test.
    std::shared_ptr<SecureStore> keychain;
    std::unique_ptr<SessionProvider> session;
    QList<Seen> seen;

    SessionProvider &makeSession(std::shared_ptr<SecureStore> store, std::chrono::milliseconds timeout = 2s)
    {
        // The API client and the provider each get an AuthStorage over the same store, so a token
        // saved at login is the one the next request sends. The 2 s default is shortened to 300 ms
        // by rows that wait for neverAnswer.
        session = std::make_unique<SessionProvider>(
            std::make_shared<ApiClient>(AuthStorage(store), server->baseUrl(), timeout), AuthStorage(store),
            std::make_shared<VpnTunnelService>());
        // Replacing the session destroys the previous provider, so the snapshot list restarts and
        // watches only the new one.
        seen.clear();
        connect(session.get(), &SessionProvider::changed, this, [this] {
            seen.append({session->status(), session->customer().has_value(), session->servers().size(),
                         session->errorMessage()});
        });
        return *session;
    }

    // Reads through a fresh AuthStorage, showing what is really left in the keychain and not what
    // the provider holds.
    std::optional<QString> storedToken() { return await(AuthStorage(keychain).readToken()); }

private slots:
    void initTestCase() { keychain = std::make_shared<KeychainSecureStore>(); }

    void init()
    {
        server = new TestHttpServer(this);
        QVERIFY(server->isListening());
        // Any token left from an earlier test or run is removed, so tests start signed out unless
        // they save one.
        await(AuthStorage(keychain).clearToken());
    }

    void cleanup()
    {
        // The provider goes before the server it may still be talking to.
        session.reset();
        delete server;
        server = nullptr;
    }

    void startWithoutToken()
    {
        auto &s = makeSession(keychain);
        // Loading until bootstrap has finished.
        QCOMPARE(s.status(), SessionProvider::Loading);
        await(s.bootstrap());
        QCOMPARE(s.status(), SessionProvider::SignedOut);
        // One notification for the move to signed out.
        QCOMPARE(seen.size(), 1);
        // With no token, start-up asks the backend nothing.
        QCOMPARE(server->requestCount(), 0);
    }

    void startWithValidToken()
    {
        await(AuthStorage(keychain).saveToken("stored-token"));
        server->setResponse("GET", "/api/me", ScriptedResponse::json(200, customerBody()));
        server->setResponse("GET", "/api/servers", ScriptedResponse::json(200, serversBody));
        auto &s = makeSession(keychain);
        await(s.bootstrap());

        QCOMPARE(s.status(), SessionProvider::SignedIn);
        QCOMPARE(s.customer()->name(), QStringLiteral("Ann Example"));
        QCOMPARE(s.servers().size(), 2);
        // Signed in first (servers still empty), then the list.
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0].status, SessionProvider::SignedIn);
        QCOMPARE(seen[0].servers, 0);
        QCOMPARE(seen[1].servers, 2);
        const auto requests = server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].path, QByteArray("/api/me"));
        // The stored token is sent as a Bearer header on the /api/me request.
        QCOMPARE(requests[0].header("Authorization"), std::optional<QByteArray>("Bearer stored-token"));
        QCOMPARE(requests[1].path, QByteArray("/api/servers"));
    }

    void startWithUnusableToken_data()
    {
        QTest::addColumn<int>("answer");
        // Each row's number indexes the responses array in the test: 401 refusal, dropped
        // connection, no answer.
        QTest::newRow("refused") << 0;
        QTest::newRow("unreachable") << 1;
        QTest::newRow("no answer in time") << 2;
    }

    void startWithUnusableToken()
    {
        QFETCH(int, answer);
        await(AuthStorage(keychain).saveToken("old-token"));
        const ScriptedResponse responses[] = {ScriptedResponse::json(401, R"({"message":"Unauthenticated."})"),
                                              ScriptedResponse::closeConnection(), ScriptedResponse::neverAnswer()};
        server->setResponse("GET", "/api/me", responses[answer]);
        // 300 ms lets the no-answer row time out quickly.
        auto &s = makeSession(keychain, 300ms);
        await(s.bootstrap());

        QCOMPARE(s.status(), SessionProvider::SignedOut);
        QCOMPARE(seen.size(), 1);
        QVERIFY(!s.customer());
        // Any of the three failures deletes the stored token.
        QCOMPARE(storedToken(), std::nullopt);
        // The next start signs out at once, without asking the backend.
        server->clearRequests();
        // A second provider over the same keychain; with the token gone it signs out without a
        // request.
        auto &next = makeSession(keychain);
        await(next.bootstrap());
        QCOMPARE(next.status(), SessionProvider::SignedOut);
        QCOMPARE(server->requestCount(), 0);
    }

    void serverListFailureIsSilent()
    {
        await(AuthStorage(keychain).saveToken("stored-token"));
        server->setResponse("GET", "/api/me", ScriptedResponse::json(200, customerBody()));
        // A 500 on the server list must not sign out or set an error.
        server->setResponse("GET", "/api/servers", ScriptedResponse::json(500, R"({"message":"Down"})"));
        auto &s = makeSession(keychain);
        await(s.bootstrap());
        QCOMPARE(s.status(), SessionProvider::SignedIn);
        QVERIFY(s.customer());
        QVERIFY(s.servers().isEmpty());
        QCOMPARE(s.errorMessage(), std::nullopt);
        // Only one notification: signed in with an empty list, and none for the failed list.
        QCOMPARE(seen.size(), 1);
    }

    void loginStoresTokenAndLoadsServers()
    {
        server->setResponse("POST", "/api/login",
                            ScriptedResponse::json(200, R"({"token":"new-token","customer":)" + customerJson + "}"));
        server->setResponse("GET", "/api/servers", ScriptedResponse::json(200, serversBody));
        auto &s = makeSession(keychain);
        await(s.bootstrap());
        // The password includes blanks; its form in the request body is not checked here.
        QVERIFY(await(s.login("ann@example.com", " secret ")));

        QCOMPARE(s.status(), SessionProvider::SignedIn);
        QCOMPARE(s.servers().size(), 2);
        QCOMPARE(storedToken(), std::optional<QString>("new-token"));
        // requests()[0] is the login, and bootstrap without a token sent nothing before it, so [1]
        // is the server list using the new token.
        QCOMPARE(server->requests()[1].header("Authorization"), std::optional<QByteArray>("Bearer new-token"));
    }

    void loginFailures_data()
    {
        QTest::addColumn<int>("answer");
        // Expected prefix; the transport rows end with text from the network layer, so only the
        // refusal row is compared in full.
        QTest::addColumn<QString>("expected");
        QTest::newRow("refused") << 0 << "These credentials do not match our records.";
        QTest::newRow("unreachable") << 1 << "Could not reach the server (Network error): ";
        QTest::newRow("time-out") << 2 << "Could not reach the server (Timeout): ";
        QTest::newRow("unreadable") << 3 << "Could not reach the server (Unreadable reply): ";
    }

    void loginFailures()
    {
        QFETCH(int, answer);
        QFETCH(QString, expected);
        const ScriptedResponse responses[] = {
            ScriptedResponse::json(422, R"({"message":"These credentials do not match our records."})"),
            ScriptedResponse::closeConnection(), ScriptedResponse::neverAnswer(),
            ScriptedResponse::withContentType(500, "text/html", "<html>Bad gateway</html>")};
        server->setResponse("POST", "/api/login", responses[answer]);
        auto &s = makeSession(keychain, 300ms);
        await(s.bootstrap());
        // Drops the bootstrap notification, so only those caused by login are counted.
        seen.clear();

        QVERIFY(!await(s.login("ann@example.com", "wrong")));
        QCOMPARE(s.status(), SessionProvider::SignedOut);
        QVERIFY(s.errorMessage());
        QVERIFY2(s.errorMessage()->startsWith(expected), qPrintable(*s.errorMessage()));
        if (answer == 0)
            QCOMPARE(*s.errorMessage(), expected);
        // Cleared and notified at the start, set and notified at the end.
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0].errorMessage, std::nullopt);
        // A failed login leaves nothing in the keychain.
        QCOMPARE(storedToken(), std::nullopt);
    }

    void errorMessageIsSharedAndRedeemReplacesCustomer()
    {
        await(AuthStorage(keychain).saveToken("stored-token"));
        server->setResponse("GET", "/api/me", ScriptedResponse::json(200, customerBody()));
        server->setResponse("GET", "/api/servers", ScriptedResponse::json(200, serversBody));
        auto &s = makeSession(keychain);
        await(s.bootstrap());

        server->enqueue("POST", "/api/vouchers/redeem",
                        ScriptedResponse::json(422, R"({"message":"The given data was invalid.",
                            "errors":{"code":["This voucher code has already been used.","Second"]}})"));
        QVERIFY(!await(s.redeemVoucher("USED-CODE")));
        QCOMPARE(s.errorMessage(), std::optional<QString>("This voucher code has already been used."));

        server->enqueue("POST", "/api/vouchers/redeem", ScriptedResponse::json(200, customerBody("Ann Renewed")));
        seen.clear();
        QVERIFY(await(s.redeemVoucher("GOOD-CODE")));
        // The error from the failed redeem is cleared and notified first, then the new customer is
        // published.
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0].errorMessage, std::nullopt);
        QCOMPARE(s.customer()->name(), QStringLiteral("Ann Renewed"));
        QCOMPARE(s.errorMessage(), std::nullopt);
        // The server list loaded at start survives the redeem.
        QCOMPARE(s.servers().size(), 2);
        QCOMPARE(server->lastRequest().body, QByteArray(R"({"code":"GOOD-CODE"})"));
    }

    void logoutWithBackendDown()
    {
        await(AuthStorage(keychain).saveToken("stored-token"));
        server->setResponse("GET", "/api/me", ScriptedResponse::json(200, customerBody()));
        server->setResponse("GET", "/api/servers", ScriptedResponse::json(200, serversBody));
        auto &s = makeSession(keychain);
        await(s.bootstrap());

        // The backend drops the connection, yet sign-out still has to finish locally.
        server->setResponse("POST", "/api/logout", ScriptedResponse::closeConnection());
        seen.clear();
        await(s.logout());
        QCOMPARE(s.status(), SessionProvider::SignedOut);
        QVERIFY(!s.customer());
        QVERIFY(s.servers().isEmpty());
        QCOMPARE(seen.size(), 1);
        // The token is gone even though the backend never confirmed the sign-out.
        QCOMPARE(storedToken(), std::nullopt);
    }

    // The token store failing: start-up never stays on the waiting view,
    // sign-out always ends signed out, and a token that cannot be kept
    // is not a session.
    void storeFailures_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("read fails at start") << "read";
        QTest::newRow("delete fails at start") << "remove-at-start";
        QTest::newRow("delete fails at sign-out") << "remove-at-logout";
        QTest::newRow("save fails at sign-in") << "write";
    }

    void storeFailures()
    {
        QFETCH(QString, scenario);
        auto store = std::make_shared<FakeSecureStore>();
        // For remove-at-start the backend refuses the token, so the provider tries to delete it
        // and hits the remove fault.
        server->setResponse("GET", "/api/me", ScriptedResponse::json(scenario == "remove-at-start" ? 401 : 200,
                                                                     customerBody()));
        server->setResponse("GET", "/api/servers", ScriptedResponse::json(200, serversBody));
        server->setResponse("POST", "/api/login",
                            ScriptedResponse::json(200, R"({"token":"t","customer":)" + customerJson + "}"));
        // The write row starts with an empty store, so start-up signs out without a request and
        // login is the first store write.
        if (scenario != "write")
            store->setValue("auth_token", "stored-token");
        if (scenario == "read")
            store->setReadFault(FakeSecureStore::Fault::Fail);
        if (scenario == "remove-at-start")
            store->setRemoveFault(FakeSecureStore::Fault::Fail);
        auto &s = makeSession(store);
        await(s.bootstrap());

        if (scenario == "read" || scenario == "remove-at-start") {
            QCOMPARE(s.status(), SessionProvider::SignedOut);
            return;
        }
        if (scenario == "remove-at-logout") {
            QCOMPARE(s.status(), SessionProvider::SignedIn);
            store->setRemoveFault(FakeSecureStore::Fault::Fail);
            await(s.logout());
            QCOMPARE(s.status(), SessionProvider::SignedOut);
            QVERIFY(!s.customer());
            return;
        }
        // Set after bootstrap, so only the token save at login fails.
        store->setWriteFault(FakeSecureStore::Fault::Fail);
        QVERIFY(!await(s.login("ann", "secret")));
        QCOMPARE(s.status(), SessionProvider::SignedOut);
        QVERIFY(!s.customer());
        // The store failure is reported with the same "Could not reach the server" prefix as
        // network failures, followed by the fake store's own text.
        QCOMPARE(*s.errorMessage(),
                 QStringLiteral("Could not reach the server (Keychain error): ") + store->failureText());
    }

    // Every failure the session swallows is logged as a warning with its
    // type name and its text.
    void swallowedFailuresAreLogged_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("expected");
        QTest::newRow("token unreadable at start")
            << "read" << "^reading the stored token at start failed: Keychain error: The fake keychain refused";
        // Anchored at both ends, so the whole warning must match.
        QTest::newRow("stored session refused at start")
            << "me" << "^restoring the stored session failed: ApiException: Unauthenticated\\.$";
        QTest::newRow("server list unreachable") << "servers" << "^loading the server list failed: Network error: .+";
        QTest::newRow("backend unreachable at sign-out")
            << "logout" << "^sign-out at the backend \\(ignored\\) failed: Network error: .+";
        QTest::newRow("token not deleted at sign-out")
            << "remove" << "^deleting the token at sign-out failed: Keychain error: The fake keychain refused";
    }

    void swallowedFailuresAreLogged()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, expected);
        auto store = std::make_shared<FakeSecureStore>();
        store->setValue("auth_token", "stored-token");
        server->setResponse("GET", "/api/me",
                            scenario == "me" ? ScriptedResponse::json(401, R"({"message":"Unauthenticated."})")
                                             : ScriptedResponse::json(200, customerBody()));
        server->setResponse("GET", "/api/servers",
                            scenario == "servers" ? ScriptedResponse::closeConnection()
                                                  : ScriptedResponse::json(200, serversBody));
        server->setResponse("POST", "/api/logout",
                            scenario == "logout" ? ScriptedResponse::closeConnection() : ScriptedResponse::json(200, "{}"));
        if (scenario == "read")
            store->setReadFault(FakeSecureStore::Fault::Fail);
        // Registered before the provider exists, so a warning sent during construction or
        // bootstrap is caught; QTest fails the row if no matching warning arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(expected));
        auto &s = makeSession(store);
        await(s.bootstrap());
        // Only these two rows sign out; the rest check warnings raised during start-up.
        if (scenario == "logout" || scenario == "remove") {
            if (scenario == "remove")
                store->setRemoveFault(FakeSecureStore::Fault::Fail);
            await(s.logout());
        }
        // Start-up failures and both sign-out rows end signed out; a failed server list leaves the
        // user signed in.
        QCOMPARE(s.status(), scenario == "read" || scenario == "me" || scenario == "logout" || scenario == "remove"
                     ? SessionProvider::SignedOut
                     : SessionProvider::SignedIn);
    }
};

QTEST_MAIN(SessionProviderTest)
#include "tst_session_provider.moc"
