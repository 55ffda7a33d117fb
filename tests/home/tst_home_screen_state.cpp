// The home screen's state object without a window: the rules that the page
// cannot reach through a signed-in session.

#include "await_task.h"
#include "fake_secure_store.h"
#include "fake_tunnel.h"
#include "screens/home_screen.h"
#include "test_http_server.h"

#include <QSignalSpy>
#include <QTest>

using namespace TestSupport;

// Drives HomeScreenState directly with a real SessionProvider over a test HTTP server and a fake
// tunnel, without any window.
class HomeScreenStateTest : public QObject
{
    Q_OBJECT

private slots:
    void itemText_data();
    void itemText();
    void noCustomerTakesNoTaps();
};

void HomeScreenStateTest::itemText_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");
    QTest::newRow("no flag") << QByteArray(R"({"id":1,"name":"Oslo","location":"Norway","flag":null,"status":"x"})")
                             << QStringLiteral("Oslo \u2014 Norway");
    QTest::newRow("flag missing") << QByteArray(R"({"id":1,"name":"Oslo","location":"Norway","status":"x"})")
                                  << QStringLiteral("Oslo \u2014 Norway");
    // An empty flag still adds the separating space before the name.
    QTest::newRow("empty flag") << QByteArray(R"({"id":1,"name":"Oslo","location":"Norway","flag":"","status":"x"})")
                                << QStringLiteral(" Oslo \u2014 Norway");
    // An empty location still leaves the em dash and the space before it.
    QTest::newRow("flag") << QByteArray(R"({"id":1,"name":"Oslo","location":"","flag":"NO","status":"x"})")
                          << QStringLiteral("NO Oslo \u2014 ");
}

void HomeScreenStateTest::itemText()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    // Parses the JSON with nlohmann::ordered_json and builds the server from it, then formats the
    // server as one list item.
    QCOMPARE(HomeScreenState::itemText(VpnServer::fromJson(nlohmann::ordered_json::parse(json.toStdString()))), text);
}

// A session without a customer (never signed in) but with servers: no banner,
// and the disc takes no taps.
void HomeScreenStateTest::noCustomerTakesNoTaps()
{
    TestHttpServer server;
    auto store = std::make_shared<FakeSecureStore>();
    // The store holds a token, but nothing in this test signs in, so the session has no customer.
    store->setValue(QStringLiteral("auth_token"), QStringLiteral("t1"));
    server.setResponse("GET", TestHttpServer::pathFor("/servers"),
        ScriptedResponse::json(200, R"({"data":[{"id":5,"name":"Oslo","location":"Norway","status":"x"}]})"));
    auto tunnel = std::make_shared<FakeTunnel>();
    SessionProvider session(
        std::make_shared<ApiClient>(AuthStorage(store), server.baseUrl()), AuthStorage(store), tunnel);
    HomeScreenState state;
    state.setSession(&session);
    // The spy is attached before the load, so the single change that the servers arriving cause is
    // counted.
    QSignalSpy changed(&state, &HomeScreenState::changed);
    await(session.loadServers());
    QCOMPARE(changed.count(), 1);

    QCOMPARE(state.selectedServer()->id(), qint64(5));
    QVERIFY(!state.bannerShown());
    QVERIFY(!state.mayConnect());
    QVERIFY(!state.needsVoucher());
    QVERIFY(!state.discEnabled());
    QVERIFY(state.listEnabled());
    QSignalSpy redeem(&state, &HomeScreenState::openRedeemVoucherRequested);
    state.tapDisc();
    QCOMPARE(session.stage(), SessionProvider::Disconnected);
    QCOMPARE(redeem.count(), 0);
    // The only request is the /servers load, so the tap sent nothing to the backend.
    QCOMPARE(server.requestCount(), 1);
}

QTEST_GUILESS_MAIN(HomeScreenStateTest)
#include "tst_home_screen_state.moc"
