// The home screen in the real app, offscreen: what it shows and what a tap on
// the power disc does for each customer, server list and connection stage.

#include "home_fixture.h"

using namespace HomeFixture;

namespace {

// The colours the ring, the power icon and the status label share: green when the row's labelGreen
// is true, red otherwise.
const QColor green(0x10, 0xB9, 0x81);
const QColor red(0xDC, 0x26, 0x26);

// The stages reach() can bring a session to before a row's checks; Idle means no tap at all.
enum class Reach { Idle, Connecting, Connected, Disconnecting, ConnectFailed, DisconnectFailed };

// Brings the session to the stage by tapping the disc, as the customer does.
bool reach(Home &home, Reach stage)
{
    // Idle leaves the session as Home built it, so it returns at once without touching the disc.
    if (stage == Reach::Idle)
        return true;
    FakeTunnel &tunnel = *home.tunnel;
    // Both failed stages use this failure, and the rows' error column expects exactly its text in
    // errorText.
    const auto cancelled = FakeTunnel::connectFailure(QStringLiteral("User canceled. (-128)"));
    if (stage == Reach::Connecting || stage == Reach::ConnectFailed) {
        // The pair is the failure to give, if any, and whether to hold the operation in the
        // tunnel: Connecting holds it so the session stays mid-connect, and ConnectFailed lets it
        // fail with the cancelled error.
        tunnel.onConnect = {stage == Reach::ConnectFailed ? cancelled : nullptr, stage == Reach::Connecting};
        home.ui->click(QStringLiteral("powerDisc"));
        // A held connect shows as one operation held in the tunnel; a failed one shows as the
        // session's vpnError getting a value.
        return stage == Reach::Connecting
            ? TestSupport::waitUntil([&] { return tunnel.held == 1; })
            : TestSupport::waitUntil([&] { return home.session->vpnError().has_value(); });
    }
    // Connected, Disconnecting and DisconnectFailed all start from a real connect, so this tap
    // must reach Connected first, or reach() fails.
    home.ui->click(QStringLiteral("powerDisc"));
    if (!home.waitForStage(SessionProvider::Connected))
        return false;
    if (stage == Reach::Connected)
        return true;
    // The same pair as for connect, now for the disconnect tap: hold it for Disconnecting, fail it
    // for DisconnectFailed.
    tunnel.onDisconnect = {stage == Reach::DisconnectFailed ? cancelled : nullptr, stage == Reach::Disconnecting};
    home.ui->click(QStringLiteral("powerDisc"));
    return stage == Reach::Disconnecting ? TestSupport::waitUntil([&] { return tunnel.held == 1; })
                                         : TestSupport::waitUntil([&] { return home.session->vpnError().has_value(); });
}

} // namespace

// Registers Reach as a Qt metatype so it can be a column of the data table and be read back with
// QFETCH.
Q_DECLARE_METATYPE(Reach)

class HomeScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void situations_data();
    void situations();
    void selectionFollowsTheConnection();
    void itemTexts();
    void serversArriveAfterSignIn();
    void keyboardActivatesTheDisc();
    void titleBarAndBannerButtonInTransition();
};

// Each row gives the customer and server JSON, the index to pick and the stage to reach, then what
// the screen must show and what one more tap on the disc must do.
void HomeScreenTest::situations_data()
{
    QTest::addColumn<QByteArray>("customerJson");
    QTest::addColumn<QByteArray>("serversJson");
    QTest::addColumn<int>("picked"); // index chosen in the list first, -1 for none
    QTest::addColumn<Reach>("stage");
    // A default-constructed QString is null and means no banner; situations() tests isNull, so an
    // empty but non-null string would count as a banner.
    QTest::addColumn<QString>("banner"); // null: no banner
    QTest::addColumn<bool>("redeemButton");
    QTest::addColumn<QString>("error"); // null: no error box
    QTest::addColumn<bool>("discEnabled");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("labelGreen");
    QTest::addColumn<bool>("listEnabled");
    QTest::addColumn<QString>("shown"); // null: "No servers available right now." instead of the list
    // What a tap on the disc does: "none", "redeem", "connect <id>" or "disconnect <id>".
    QTest::addColumn<QString>("tap");

    // noBanner and noError are null QStrings for the banner and error columns.
    const QString noBanner;
    const QString noError;
    // The selected server's text: Oslo (id 10) is first and shows when nothing is picked, Paris
    // (id 20) is index 1.
    const QString oslo = QStringLiteral("Oslo \u2014 Norway");
    const QString paris = QStringLiteral("Paris \u2014 France");
    const QString notConnected = QStringLiteral("Not Connected");
    const QByteArray canConnect = customer(true, false);
    const QByteArray all = threeServers();

    // The expiry text is set into a fixed sentence, and its markup must come out literally because
    // the banner is plain text; with no way to connect, the disc is disabled and a tap does
    // nothing.
    QTest::newRow("plan expired, no reason")
        << customer(false, false, "null", "\"expired <b>now</b>\"") << all << -1 << Reach::Idle
        << QStringLiteral("Your plan is expired <b>now</b>. Redeem a voucher from Profile to reactivate.") << false
        << noError << false << notConnected << false << true << oslo << "none";
    QTest::newRow("blocked with a reason")
        << customer(false, false, "\"Payment overdue \\u2014 <i>call us</i>\"") << all << 1 << Reach::Idle
        << QStringLiteral("Payment overdue \u2014 <i>call us</i>") << false << noError << false << notConnected << false
        << true << paris << "none";
    // A customer who needs a voucher gets the redeem button and an enabled disc, and the tap opens
    // the redeem screen instead of connecting.
    QTest::newRow("cannot connect, needs voucher")
        << customer(false, true) << all << -1 << Reach::Idle
        << QStringLiteral("Your plan is active. Redeem a voucher from Profile to reactivate.") << true << noError
        << true << notConnected << false << true << oslo << "redeem";
    // Able to connect but needing a voucher: no banner and no button, yet the tap still redeems
    // rather than connects.
    QTest::newRow("can connect, needs voucher") << customer(true, true) << all << -1 << Reach::Idle << noBanner << false
                                                << noError << true << notConnected << false << true << oslo << "redeem";
    // With nothing picked the first server stays selected, so the tap connects id 10.
    QTest::newRow("nothing picked") << canConnect << all << -1 << Reach::Idle << noBanner << false << noError << true
                                    << notConnected << false << true << oslo << "connect 10";
    // Index 1 picks Paris, so the tap connects id 20.
    QTest::newRow("second picked") << canConnect << all << 1 << Reach::Idle << noBanner << false << noError << true
                                   << notConnected << false << true << paris << "connect 20";
    // With an empty list the server list is hidden and "No servers available right now." shows;
    // the disc is disabled and a tap does nothing.
    QTest::newRow("no servers") << canConnect << QByteArray("[]") << -1 << Reach::Idle << noBanner << false << noError
                                << false << notConnected << false << false << QString() << "none";
    // Even a customer who needs a voucher gets no redeem from the tap while there are no servers.
    QTest::newRow("no servers, needs voucher")
        << customer(true, true) << QByteArray("[]") << -1 << Reach::Idle << noBanner << false << noError << false
        << notConnected << false << false << QString() << "none";
    // Mid-connect the disc and the list are both disabled and the spinner replaces the icon.
    QTest::newRow("connecting") << canConnect << all << 1 << Reach::Connecting << noBanner << false << noError << false
                                << QStringLiteral("Connecting\u2026") << false << false << paris << "none";
    // Connected turns the label green and keeps the disc enabled for the disconnect of server 20,
    // while the list stays locked.
    QTest::newRow("connected") << canConnect << all << 1 << Reach::Connected << noBanner << false << noError << true
                               << QStringLiteral("Connected") << true << false << paris << "disconnect 20";
    QTest::newRow("disconnecting") << canConnect << all << 1 << Reach::Disconnecting << noBanner << false << noError
                                   << false << QStringLiteral("Disconnecting\u2026") << false << false << paris
                                   << "none";
    // A failed connect shows the error, unlocks the list and leaves the tap to try the same server
    // again.
    QTest::newRow("connect failed") << canConnect << all << 1 << Reach::ConnectFailed << noBanner << false
                                    << QStringLiteral("User canceled. (-128)") << true << notConnected << false << true
                                    << paris << "connect 20";
    // A failed disconnect keeps the tunnel reported as Connected, green and locked, so the tap
    // retries the disconnect of server 10, the first one, since nothing was picked.
    QTest::newRow("disconnect failed") << canConnect << all << -1 << Reach::DisconnectFailed << noBanner << false
                                       << QStringLiteral("User canceled. (-128)") << true << QStringLiteral("Connected")
                                       << true << false << oslo << "disconnect 10";
}

void HomeScreenTest::situations()
{
    QFETCH(QByteArray, customerJson);
    QFETCH(QByteArray, serversJson);
    QFETCH(int, picked);
    QFETCH(Reach, stage);
    QFETCH(QString, banner);
    QFETCH(bool, redeemButton);
    QFETCH(QString, error);
    QFETCH(bool, discEnabled);
    QFETCH(QString, label);
    QFETCH(bool, labelGreen);
    QFETCH(bool, listEnabled);
    QFETCH(QString, shown);
    QFETCH(QString, tap);

    Home home(customerJson, serversJson);
    // threeServers() is the only non-empty list the rows use, so the server count expected is 0
    // for "[]" and 3 otherwise.
    QVERIFY(home.ready(serversJson == "[]" ? 0 : 3));
    UiTest::Harness &ui = *home.ui;
    // The pick comes before reach() so that any connect it makes uses the picked server.
    if (picked >= 0)
        home.pick(picked);
    QVERIFY(reach(home, stage));

    QCOMPARE(ui.isShown("planBanner"), !banner.isNull());
    if (!banner.isNull()) {
        QCOMPARE(ui.textOf("planBannerText"), banner);
        // Plain text keeps markup from the customer's reason visible as typed instead of rendered.
        QCOMPARE(ui.get("planBannerText")->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(home.colorOf("planBannerText", "color"), QColor(0xD9, 0x77, 0x06));
    }
    QCOMPARE(ui.isShown("redeemVoucherButton"), redeemButton);
    // The redeem button is checked for being enabled in every row, also while it is hidden or an
    // operation is under way.
    QCOMPARE(ui.isEnabled("redeemVoucherButton"), true);
    QCOMPARE(ui.isShown("connectionErrorBox"), !error.isNull());
    if (!error.isNull())
        QCOMPARE(ui.textOf("errorText"), error);

    QCOMPARE(ui.isEnabled("powerDisc"), discEnabled);
    // Only Connecting and Disconnecting hold an operation, so only they swap the power icon for
    // the spinner.
    const bool transition = stage == Reach::Connecting || stage == Reach::Disconnecting;
    QCOMPARE(ui.isShown("powerSpinner"), transition);
    QCOMPARE(ui.isShown("powerIcon"), !transition);
    // labelGreen decides the ring, the icon and the label colour together, so they never disagree.
    QCOMPARE(home.colorOf("powerRing", "border.color"), labelGreen ? green : red);
    QCOMPARE(home.colorOf("powerIcon", "color"), labelGreen ? green : red);
    QCOMPARE(ui.textOf("statusLabel"), label);
    QCOMPARE(home.colorOf("statusLabel", "color"), labelGreen ? green : red);

    // The server list and the no-servers text are checked as opposites: exactly one of them shows.
    QCOMPARE(ui.isShown("serverList"), !shown.isNull());
    QCOMPARE(ui.isShown("noServersText"), shown.isNull());
    if (!shown.isNull()) {
        QCOMPARE(ui.isEnabled("serverList"), listEnabled);
        QCOMPARE(home.shownServer(), shown);
    }

    // For looking at the page: TAVRO_SCREENSHOT_DIR=<folder> saves each row's window.
    if (const QString shots = qEnvironmentVariable("TAVRO_SCREENSHOT_DIR"); !shots.isEmpty())
        ui.view().grabWindow().save(shots + u'/' + QString::fromLatin1(QTest::currentDataTag()) + ".png");

    // The tap; the operation it starts waits in the tunnel, so its first step shows.
    home.tunnel->onConnect = home.tunnel->onDisconnect = {nullptr, true};
    // The stage before the tap, to prove a "none" tap left it unchanged.
    const auto before = home.session->stage();
    // Counts the requests so far whose path ends in "/peer", adding one for each, so a "none" tap
    // can be shown to have sent nothing to the backend.
    const auto peerRequests = [&] {
        int count = 0;
        for (const auto &request : home.server.requests())
            count += request.path.endsWith("/peer");
        return count;
    };
    const int requests = peerRequests();
    ui.click("powerDisc");
    if (tap == QLatin1String("none")) {
        // Taps act at once; nothing moved.
        QCOMPARE(home.session->stage(), before);
        QCOMPARE(peerRequests(), requests);
        QCOMPARE(ui.currentScreenName(), QStringLiteral("homeScreen"));
    } else if (tap == QLatin1String("redeem")) {
        // Redeeming only navigates: the tunnel was never asked to connect and the session stays
        // Disconnected.
        QVERIFY(ui.waitForScreen("redeemVoucherScreen"));
        QCOMPARE(home.tunnel->connectCalls, 0);
        QCOMPARE(home.session->stage(), SessionProvider::Disconnected);
    } else {
        // For example "connect 20" splits into "connect" and "20", which then gives peerPath(20).
        const QStringList parts = tap.split(u' ');
        const bool connect = parts[0] == QLatin1String("connect");
        // The earlier {nullptr, true} holds the new operation in the tunnel, so its first stage is
        // still showing right after the click.
        QCOMPARE(home.session->stage(), connect ? SessionProvider::Connecting : SessionProvider::Disconnecting);
        // The server's id reaches the backend: the configuration request
        // comes first on connect, the revocation last on disconnect.
        home.tunnel->onConnect = home.tunnel->onDisconnect = {};
        home.tunnel->release();
        const QByteArray path = peerPath(parts[1].toLongLong());
        // A connect must send a POST to the server's peer path, a disconnect a DELETE.
        QVERIFY(TestSupport::waitUntil([&] { return home.requestsTo(connect ? "POST" : "DELETE", path) > 0; }));
    }
    // Runs for every kind of tap, clearing the hold and releasing the tunnel so no operation is
    // left waiting when the row ends.
    home.tunnel->onConnect = home.tunnel->onDisconnect = {};
    home.tunnel->release();
}

// The picked server stays selected through connect and disconnect; while a
// tunnel is up its server is shown whatever the pick; a connected or picked
// server that leaves the list gives way to the first one.
void HomeScreenTest::selectionFollowsTheConnection()
{
    Home home(customer(true, false));
    QVERIFY(home.ready(3));
    UiTest::Harness &ui = *home.ui;
    const QString paris = QStringLiteral("Paris \u2014 France");

    // Picks Paris and checks it stays shown through the tap, the connect and the disconnect that
    // follow.
    home.pick(1);
    QCOMPARE(home.shownServer(), paris);
    ui.click("powerDisc");
    QCOMPARE(home.shownServer(), paris);
    QVERIFY(home.waitForStage(SessionProvider::Connected));
    QCOMPARE(home.shownServer(), paris);
    QCOMPARE(ui.textOf("statusLabel"), QStringLiteral("Connected"));

    ui.click("powerDisc");
    QVERIFY(home.waitForStage(SessionProvider::Disconnected));
    // Exactly one revocation reached the backend, for Paris (id 20).
    QCOMPARE(home.requestsTo("DELETE", peerPath(20)), 1);
    QCOMPARE(home.shownServer(), paris);
    QVERIFY(ui.isEnabled("serverList"));

    // Connected to Tokyo, which then leaves the list: Oslo is selected and the
    // screen behaves as when disconnected.
    home.pick(2);
    ui.click("powerDisc");
    QVERIFY(home.waitForStage(SessionProvider::Connected));
    // The reloaded list drops Tokyo (id 30), the server of the tunnel that is up.
    home.setServers("[" + server(10, "Oslo", "Norway", "null") + "," + server(20, "Paris", "France", "null") + "]");
    TestSupport::await(home.session->loadServers());
    // The session still reports Tokyo as connected, yet the screen falls back to Oslo, shows "Not
    // Connected" in red and unlocks the disc and the list.
    QCOMPARE(home.session->connectedServerId().value_or(-1), qint64(30));
    QCOMPARE(home.shownServer(), QStringLiteral("Oslo \u2014 Norway"));
    QCOMPARE(ui.textOf("statusLabel"), QStringLiteral("Not Connected"));
    QCOMPARE(home.colorOf("powerRing", "border.color"), red);
    QVERIFY(ui.isEnabled("serverList"));
    QVERIFY(ui.isEnabled("powerDisc"));
    // The tap acts at once and starts a connect to Oslo (id 10), which then replaces the Tokyo
    // connection.
    ui.click("powerDisc");
    QCOMPARE(home.session->stage(), SessionProvider::Connecting);
    QVERIFY(home.waitForStage(SessionProvider::Connected));
    QCOMPARE(home.session->connectedServerId().value_or(-1), qint64(10));
    QCOMPARE(home.tunnel->disconnectCalls, 1);
}

void HomeScreenTest::itemTexts()
{
    // An empty flag, a flag given as a JSON surrogate-pair escape, and a null flag next to a name
    // that holds markup.
    const QByteArray servers = "[" + server(1, "Oslo", "Norway", "\"\"") + ","
        + server(2, "Paris", "France", "\"\\ud83c\\uddeb\\ud83c\\uddf7\"") + ","
        + server(3, "<b>Tokyo</b>", "Japan", "null") + "]";
    Home home(customer(true, false), servers);
    QVERIFY(home.ready(3));
    QQuickItem *list = home.serverList();
    QVERIFY(list);
    const QStringList expected{QStringLiteral(" Oslo \u2014 Norway"),
        QStringLiteral("\U0001F1EB\U0001F1F7 Paris \u2014 France"), QStringLiteral("<b>Tokyo</b> \u2014 Japan")};
    QCOMPARE(list->property("count").toInt(), 3);
    for (int i = 0; i < 3; ++i) {
        QString text;
        // textAt is called through the meta-object on the list item and writes its result into
        // text.
        QMetaObject::invokeMethod(list, "textAt", Q_RETURN_ARG(QString, text), Q_ARG(int, i));
        QCOMPARE(text, expected[i]);
    }
    // The first item is selected by default, and its text is what the list shows.
    QCOMPARE(home.shownServer(), expected[0]);
    // Plain text keeps "<b>Tokyo</b>" literal in the list, as itemText returned it.
    QCOMPARE(home.ui->get("serverListText")->property("textFormat").toInt(), int(Qt::PlainText));
}

// Right after sign-in the list may still be on its way: the screen says so
// until it arrives.
void HomeScreenTest::serversArriveAfterSignIn()
{
    // Queues a /servers answer that never comes, so the load after sign-in stays pending and the
    // screen has no list yet.
    Home home(customer(true, false), threeServers(), [](TestHttpServer &server) {
        server.enqueue("GET", TestHttpServer::pathFor("/servers"), ScriptedResponse::neverAnswer());
    });
    QVERIFY(home.ui->waitForScreen("homeScreen"));
    QVERIFY(home.ui->isShown("noServersText"));
    QCOMPARE(home.ui->textOf("noServersText"), QStringLiteral("No servers available right now."));
    // Without servers the disc is disabled.
    QVERIFY(!home.ui->isEnabled("powerDisc"));

    // A second load of the servers is what brings the list in this test.
    TestSupport::await(home.session->loadServers());
    QVERIFY(!home.ui->isShown("noServersText"));
    QVERIFY(home.ui->isShown("serverList"));
    QCOMPARE(home.shownServer(), QStringLiteral("Oslo \u2014 Norway"));
    QVERIFY(home.ui->isEnabled("powerDisc"));
}

void HomeScreenTest::keyboardActivatesTheDisc()
{
    Home home(customer(true, false));
    QVERIFY(home.ready(3));
    QQuickItem *disc = home.ui->get("powerDisc");
    // The disc must take focus from Tab, so a keyboard user can reach it.
    QVERIFY(disc && disc->activeFocusOnTab());
    // Focus is put on the disc before each key press so that the key goes to the disc.
    disc->forceActiveFocus(Qt::TabFocusReason);
    home.ui->pressKey(Qt::Key_Space);
    QCOMPARE(home.session->stage(), SessionProvider::Connecting);
    QVERIFY(home.waitForStage(SessionProvider::Connected));
    disc->forceActiveFocus(Qt::TabFocusReason);
    home.ui->pressKey(Qt::Key_Return);
    QCOMPARE(home.session->stage(), SessionProvider::Disconnecting);
    QVERIFY(home.waitForStage(SessionProvider::Disconnected));
}

// The title bar, the profile button and the banner's button work also while
// a connect is under way.
void HomeScreenTest::titleBarAndBannerButtonInTransition()
{
    // The same customer as the "cannot connect, needs voucher" row, which shows the redeem button.
    Home home(customer(false, true));
    QVERIFY(home.ready(3));
    UiTest::Harness &ui = *home.ui;
    QCOMPARE(ui.textOf("homeTitle"), QStringLiteral("TavroVPN"));
    QVERIFY(ui.get("homeTitle")->property("font").value<QFont>().bold());
    QCOMPARE(home.colorOf("brandDot", "color"), green);
    QCOMPARE(ui.get("brandDot")->width(), 8.0);

    home.tunnel->onConnect.hold = true;
    // This customer's disc tap would open the redeem screen, so the connect is started on the
    // session directly and held in the tunnel.
    home.session->startConnect(10); // as a caller other than this screen would
    QVERIFY(TestSupport::waitUntil([&] { return home.tunnel->held == 1; }));
    // Mid-connect the disc is locked, but the redeem button still works and leads to its screen
    // and back.
    QVERIFY(!ui.isEnabled("powerDisc"));
    QVERIFY(ui.isEnabled("redeemVoucherButton"));
    ui.click("redeemVoucherButton");
    QVERIFY(ui.waitForScreen("redeemVoucherScreen"));
    ui.goBack();
    QVERIFY(ui.waitForScreen("homeScreen"));

    QVERIFY(ui.isEnabled("profileButton"));
    ui.click("profileButton");
    QVERIFY(ui.waitForScreen("profileScreen"));
    // The hold is cleared before release, so the held connect finishes instead of waiting.
    home.tunnel->onConnect.hold = false;
    home.tunnel->release();
}

// QTEST_MAIN gives a GUI application, which the screen's window needs.
QTEST_MAIN(HomeScreenTest)
#include "tst_home_screen.moc"
