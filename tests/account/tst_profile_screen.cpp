// The profile screen in a real offscreen window against a backend on
// loopback: the details as the session holds them, the footer before and
// after the version arrives, the privacy link and sign-out.
#include "account_fixture.h"

#include "services/client_factory.h"
#include "services/vpn_tunnel_service.h"

#include <QCoroSignal>

using namespace AccountTest;
using namespace std::chrono_literals;

namespace {

// The em dash the screen shows for a missing or null value.
const QString dash = QStringLiteral("\u2014");
// The object-name prefixes of the six detail rows, in display order. shownValues appends "Value"
// to each one.
const QStringList rows{"name", "phone", "email", "package", "startDate", "expiryDate"};

// Answers the version only when told to, or fails.
class LateAppInfo : public QObject, public AppInfo
{
    Q_OBJECT

public:
    // When set, version() throws after release instead of returning answer.
    bool fail = false;
    std::optional<QString> answer;

    // Suspends until release() emits released, so the footer can be checked before any version
    // exists. It then throws or returns answer.
    QCoro::Task<std::optional<QString>> version() override
    {
        // Awaiting a signal resumes only on an emission that happens after the wait began, so
        // release must come after version() has been called.
        co_await qCoro(this, &LateAppInfo::released);
        if (fail)
            throw std::runtime_error("no bundle");
        co_return answer;
    }
    void release() { emit released(); }

signals:
    void released();
};

// A tunnel that is "up" at once and goes down only when released.
class HeldTunnel : public QObject, public VpnTunnelService
{
    Q_OBJECT

public:
    int disconnectCalls = 0;
    bool down = false;

    // Finishes at once, so the session reaches Connected without any waiting.
    QCoro::Task<> connect(QString) override { co_return; }
    // Counts the call, then waits for release before setting down. This lets sign-out be observed
    // while the tunnel is still up.
    QCoro::Task<> disconnect() override
    {
        ++disconnectCalls;
        co_await qCoro(this, &HeldTunnel::released);
        down = true;
    }
    void release() { emit released(); }

signals:
    void released();
};

} // namespace

// There is no init here: each test starts the fixture itself, signed in or out and with its own
// customer.
class ProfileScreenTest : public QObject
{
    Q_OBJECT

    Fixture f;

    UiTest::Harness &ui() { return *f.ui; }

    QStringList shownValues()
    {
        QStringList values;
        for (const QString &row : rows)
            values.append(ui().textOf(row + "Value"));
        return values;
    }

private slots:
    // The app info and the tunnel factory are set through static setters. Resetting them to null
    // keeps one test's fake from reaching the next.
    void cleanup()
    {
        f.stop();
        Platform::setAppInfo(nullptr);
        ClientFactory::setTunnelServiceFactory(nullptr);
    }

    void details_data()
    {
        QTest::addColumn<QByteArray>("customer");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("everything given")
            << customerJson()
            << QStringList{"Ann Lee", "01712345678", "ann@example.com", "Basic", "2024-01-01", "2024-02-01"};
        // The second argument removes email and package_name from the JSON, while the dates are
        // sent as null. Both cases show the dash.
        QTest::newRow("missing and null values show the dash") << customerJson(
            {{"start_date", QJsonValue::Null}, {"expiry_date", QJsonValue::Null}},
            {"email", "package_name"}) << QStringList{"Ann Lee", "01712345678", dash, dash, dash, dash};
        // An empty string counts as a value, so it is shown empty, not as the dash.
        QTest::newRow("empty texts stay empty")
            << customerJson({{"name", ""}, {"email", ""}, {"package_name", ""}, {"start_date", ""}})
            << QStringList{"", "01712345678", "", "", "", "2024-02-01"};
        QTest::newRow("dates and markup exactly as sent")
            << customerJson({{"name", "<b>Ann</b>"}, {"start_date", "2024-01-01T00:00:00.000000Z"}})
            << QStringList{"<b>Ann</b>", "01712345678", "ann@example.com", "Basic", "2024-01-01T00:00:00.000000Z",
                   "2024-02-01"};
    }

    void details()
    {
        QFETCH(QByteArray, customer);
        QFETCH(QStringList, values);
        QVERIFY(f.start(true, customer));
        QVERIFY(f.open("ProfileScreen"));
        QCOMPARE(shownValues(), values);
        QCOMPARE(ui().textOf("packageLabel"), QStringLiteral("Package"));
        // Plain-text format makes markup such as the bold tags show literally instead of being
        // rendered.
        QCOMPARE(ui().get("nameValue")->property("textFormat").toInt(), int(Qt::PlainText));
    }

    // A value longer than its line wraps and is shown whole, never cut.
    void longValuesWrap()
    {
        const QString email = QStringLiteral("a.very.long.address.for.a.customer.with.a.long.name@subdomain.example.com");
        const QString package = QStringLiteral("Premium Quarterly Family Plan With Many Devices And Priority Support");
        QVERIFY(f.start(true, customerJson({{"email", email}, {"package_name", package}})));
        QVERIFY(f.open("ProfileScreen"));
        for (const auto &[name, text] : {std::pair{"emailValue", email}, std::pair{"packageValue", package}}) {
            QQuickItem *value = ui().get(name);
            QCOMPARE(value->property("text").toString(), text);
            QCOMPARE(value->property("elide").toInt(), int(Qt::ElideNone));
            // More than one line with truncated false shows that the text wraps instead of being
            // elided.
            QVERIFY(value->property("lineCount").toInt() > 1);
            QVERIFY(!value->property("truncated").toBool());
        }
        // The short rows stay on one line.
        QCOMPARE(ui().get("nameValue")->property("lineCount").toInt(), 1);
    }

    void noCustomerShowsDashes()
    {
        QVERIFY(f.start(false));
        QVERIFY(f.open("ProfileScreen"));
        // Signed out there is no customer, so all six rows show the dash.
        QCOMPARE(shownValues(), QStringList(6, dash));
    }

    void footerGainsVersionWhenItArrives_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("after");
        QTest::newRow("version read") << false << "TavroVPN - V1.2.0 | All rights reserved.";
        QTest::newRow("version unreadable") << true << "TavroVPN | All rights reserved.";
    }

    void footerGainsVersionWhenItArrives()
    {
        QFETCH(bool, fails);
        QFETCH(QString, after);
        auto info = std::make_shared<LateAppInfo>();
        info->fail = fails;
        info->answer = QStringLiteral("1.2.0");
        Platform::setAppInfo(info);
        QVERIFY(f.start(true));
        QVERIFY(f.open("ProfileScreen"));
        // Before release the version is still pending, so the footer has no version in it.
        QCOMPARE(ui().textOf("appVersionLabel"), QStringLiteral("TavroVPN | All rights reserved."));
        QCOMPARE(ui().textOf("poweredByLabel"), QStringLiteral("Powered by: Quellstone"));

        info->release();
        // If the version cannot be read, the footer keeps its versionless text.
        QVERIFY(waitUntil([&] { return ui().textOf("appVersionLabel") == after; }));
    }

    void privacyItemOpensPolicyPage()
    {
        QVERIFY(f.start(true));
        QVERIFY(f.open("ProfileScreen"));
        ui().click("privacyPolicyItem");
        QCOMPARE(ui().urlOpener().opened, QList<QUrl>{QUrl("https://web.tavrovpn.test/privacy-policy")});
        QCOMPARE(ui().currentScreenName(), QStringLiteral("profileScreen"));
    }

    void signOutTakesTunnelDownFirst_data()
    {
        QTest::addColumn<bool>("leavePage");
        QTest::newRow("page still shown") << false;
        QTest::newRow("page left meanwhile") << true;
    }

    void signOutTakesTunnelDownFirst()
    {
        QFETCH(bool, leavePage);
        auto tunnel = std::make_shared<HeldTunnel>();
        ClientFactory::setTunnelServiceFactory([tunnel] { return tunnel; });
        QVERIFY(f.start(true));
        f.server->setResponse(
            "POST", "/api/servers/3/peer", ScriptedResponse::json(200, R"({"config":{"text":"[Interface]\n"}})"));
        f.server->setResponse("DELETE", "/api/servers/3/peer", ScriptedResponse::json(200, "{}"));
        f.server->setResponse("POST", "/api/logout", ScriptedResponse::json(200, "{}"));
        // Server 3 is the one server in serversJson. The scripted peer POST gives the connect a
        // config, and HeldTunnel connects at once.
        QMetaObject::invokeMethod(f.session(), "startConnect", Q_ARG(qint64, 3));
        QVERIFY(waitUntil([&] { return f.session()->property("stage").toInt() == 2; })); // Connected
        QVERIFY(f.open("ProfileScreen"));
        // Clearing here leaves only the requests made by sign-out to be counted.
        f.server->clearRequests();

        ui().click("signOutButton");
        QVERIFY(waitUntil([&] { return tunnel->disconnectCalls == 1; }));
        // Nothing else happens until the tunnel is down: no spinner, nothing disabled.
        QTest::qWait(100);
        // Neither the peer removal nor the logout is sent while disconnect() is still waiting.
        QCOMPARE(f.server->requestCount(), 0);
        QCOMPARE(ui().currentScreenName(), QStringLiteral("profileScreen"));
        QCOMPARE(ui().textOf("nameValue"), QStringLiteral("Ann Lee"));
        QVERIFY(ui().isEnabled("signOutButton"));

        if (leavePage) {
            // A page opened meanwhile must not be closed by the finished sign-out.
            ui().goBack();
            QVERIFY(ui().waitForScreen("homeScreen"));
            // Opening a second page stacks it over home, which is why the depth expected later is
            // 2.
            QVERIFY(f.open("RedeemVoucherScreen"));
        }
        tunnel->release();
        QVERIFY(waitUntil([&] { return f.session()->property("status").toInt() == 1; })); // SignedOut
        // The peer is removed exactly once, and logout is the last request sent.
        QCOMPARE(f.requestsTo("DELETE", "/api/servers/3/peer").size(), 1);
        QCOMPARE(f.server->lastRequest().path, QByteArray("/api/logout"));
        QVERIFY(!f.store->value("auth_token"));
        if (leavePage) {
            QTest::qWait(100);
            // Home plus the redeem page: the finished sign-out left the stack alone.
            QCOMPARE(ui().stackDepth(), 2);
            QCOMPARE(ui().currentScreenName(), QStringLiteral("redeemVoucherScreen"));
        } else {
            QVERIFY(ui().waitForScreen("loginScreen"));
            QCOMPARE(ui().stackDepth(), 1);
        }
    }

    void signOutWithBackendDown()
    {
        QVERIFY(f.start(true));
        QVERIFY(f.open("ProfileScreen"));
        // Destroying the server means nothing answers the logout. Sign-out still clears the token
        // and customer and returns to sign-in.
        f.server.reset(); // nothing listens any more
        ui().click("signOutButton");
        QVERIFY(ui().waitForScreen("loginScreen"));
        QCOMPARE(ui().stackDepth(), 1);
        QVERIFY(!f.store->value("auth_token"));
        QVERIFY(f.customer().isNull());
    }
};

QTEST_MAIN(ProfileScreenTest)
#include "tst_profile_screen.moc"
