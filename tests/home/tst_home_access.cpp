// The home screen as a keyboard user and a screen reader meet it, and the
// quit shortcut: Tab order, focus shown, Space on each control, roles and
// names, the disc's name and status through the stages, its press action,
// the connection error announced; Ctrl+Q (Cmd+Q) quits through the exit
// hook, so a tunnel that is up is taken down first.
#include "access_check.h"
#include "home_fixture.h"

#include <QKeySequence>

using namespace HomeFixture;
using UiTest::Accessibility;

class HomeAccessTest : public QObject
{
    Q_OBJECT

private slots:
    void keyboard_data();
    void keyboard();
    void discFollowsTheStage();
    void controlsAreNamed();
    void connectionErrorIsAnnounced();
    void quitShortcutDisconnectsFirst();
};

void HomeAccessTest::keyboard_data()
{
    QTest::addColumn<bool>("needsVoucher");
    QTest::addColumn<QStringList>("tabOrder");
    QTest::newRow("can connect") << false << QStringList{"profileButton", "powerDisc", "serverList"};
    QTest::newRow("needs voucher") << true
                                   << QStringList{"profileButton", "redeemVoucherButton", "powerDisc", "serverList"};
}

void HomeAccessTest::keyboard()
{
    QFETCH(bool, needsVoucher);
    QFETCH(QStringList, tabOrder);
    Home home(customer(!needsVoucher, needsVoucher));
    QVERIFY(home.ready(3));
    UiTest::Harness &ui = *home.ui;
    QQuickWindow &window = ui.view();

    QCOMPARE(UiTest::tabSequence(window), tabOrder);
    QStringList backwards = UiTest::tabSequence(window, true);
    std::reverse(backwards.begin(), backwards.end());
    backwards.prepend(backwards.takeLast());
    QCOMPARE(backwards, tabOrder);

    // The focus shows on each.
    for (const QString &name : tabOrder) {
        QQuickItem *item = ui.get(name);
        item->forceActiveFocus(Qt::TabFocusReason);
        const QRectF area = item->mapRectToScene(QRectF(-8, -8, item->width() + 16, item->height() + 16));
        const QImage focused = window.grabWindow().copy(area.toAlignedRect());
        item->setFocus(false);
        QVERIFY(!item->hasActiveFocus());
        QVERIFY2(window.grabWindow().copy(area.toAlignedRect()) != focused, qPrintable(name + " shows no focus"));
    }

    // Space on each: the profile opens, the banner's button and the disc
    // open Redeem Voucher or connect.
    ui.get("profileButton")->forceActiveFocus(Qt::TabFocusReason);
    ui.pressKey(Qt::Key_Space);
    QVERIFY(ui.waitForScreen("profileScreen"));
    ui.goBack();
    QVERIFY(ui.waitForScreen("homeScreen"));
    if (needsVoucher) {
        ui.get("redeemVoucherButton")->forceActiveFocus(Qt::TabFocusReason);
        ui.pressKey(Qt::Key_Space);
        QVERIFY(ui.waitForScreen("redeemVoucherScreen"));
        ui.goBack();
        QVERIFY(ui.waitForScreen("homeScreen"));
    }
    // The list: arrow keys choose a server.
    home.pick(1);
    QCOMPARE(home.shownServer(), QStringLiteral("Paris \u2014 France"));
    ui.get("powerDisc")->forceActiveFocus(Qt::TabFocusReason);
    ui.pressKey(Qt::Key_Space);
    if (needsVoucher) {
        QVERIFY(ui.waitForScreen("redeemVoucherScreen"));
    } else {
        QVERIFY(home.waitForStage(SessionProvider::Connected));
        QCOMPARE(home.session->connectedServerId().value_or(-1), qint64(20));
    }
}

// The disc is named after what a tap does now and described by the status;
// its press action is a tap.
void HomeAccessTest::discFollowsTheStage()
{
    Accessibility a11y;
    Home home(customer(true, false));
    QVERIFY(home.ready(3));
    QQuickWindow &window = home.ui->view();
    const auto disc = [&] { return a11y.describe(window, "powerDisc"); };

    QCOMPARE(disc().role, QAccessible::Button);
    QCOMPARE(disc().name, QStringLiteral("Connect"));
    QCOMPARE(disc().description, QStringLiteral("Not Connected"));

    home.tunnel->onConnect.hold = true;
    QVERIFY(a11y.press(window, "powerDisc"));
    QCOMPARE(home.session->stage(), SessionProvider::Connecting);
    QCOMPARE(disc().description, QStringLiteral("Connecting\u2026"));
    QVERIFY(TestSupport::waitUntil([&] { return home.tunnel->held == 1; }));
    // No second operation while one is under way.
    a11y.press(window, "powerDisc");
    QCOMPARE(home.tunnel->connectCalls, 1);
    QCOMPARE(home.requestsTo("POST", peerPath(10)), 1);
    home.tunnel->onConnect.hold = false;
    home.tunnel->release();
    QVERIFY(home.waitForStage(SessionProvider::Connected));
    QCOMPARE(disc().name, QStringLiteral("Disconnect"));
    QCOMPARE(disc().description, QStringLiteral("Connected"));

    home.tunnel->onDisconnect.hold = true;
    QVERIFY(a11y.press(window, "powerDisc"));
    QCOMPARE(home.session->stage(), SessionProvider::Disconnecting);
    QCOMPARE(disc().description, QStringLiteral("Disconnecting\u2026"));
    home.tunnel->onDisconnect.hold = false;
    home.tunnel->release();
    QVERIFY(home.waitForStage(SessionProvider::Disconnected));
    QCOMPARE(disc().name, QStringLiteral("Connect"));
    QCOMPARE(home.tunnel->disconnectCalls, 1);
}

// Every control has a role and a name (the list is "Server"), the press
// action of each does what a click does, decoration stays out of the tree.
void HomeAccessTest::controlsAreNamed()
{
    Accessibility a11y;
    Home home(customer(false, true));
    QVERIFY(home.ready(3));
    UiTest::Harness &ui = *home.ui;
    QQuickWindow &window = ui.view();

    QStringList names;
    for (const auto &control : a11y.controls(window)) {
        QVERIFY2(!control.name.trimmed().isEmpty(), qPrintable(control.objectName + " has no name"));
        names.append(control.objectName);
    }
    for (const char *name : {"profileButton", "redeemVoucherButton", "powerDisc", "serverList"})
        QVERIFY2(names.contains(QLatin1String(name)), name);
    QCOMPARE(a11y.describe(window, "serverList").role, QAccessible::ComboBox);
    QCOMPARE(a11y.describe(window, "serverList").name, QStringLiteral("Server"));
    QCOMPARE(a11y.describe(window, "serverList").description, QStringLiteral("Oslo \u2014 Norway"));
    QCOMPARE(a11y.describe(window, "profileButton").name, QStringLiteral("Profile"));
    QCOMPARE(a11y.describe(window, "powerDisc").name, QStringLiteral("Redeem voucher"));
    QCOMPARE(a11y.describe(window, "brandDot").role, QAccessible::NoRole);

    QVERIFY(a11y.press(window, "profileButton"));
    QVERIFY(ui.waitForScreen("profileScreen"));
    QVERIFY(a11y.press(window, "backButton"));
    QVERIFY(ui.waitForScreen("homeScreen"));
    QVERIFY(a11y.press(window, "redeemVoucherButton"));
    QVERIFY(ui.waitForScreen("redeemVoucherScreen"));
    ui.goBack();
    QVERIFY(ui.waitForScreen("homeScreen"));
    QVERIFY(a11y.press(window, "powerDisc"));
    QVERIFY(ui.waitForScreen("redeemVoucherScreen"));
    QCOMPARE(home.tunnel->connectCalls, 0);
}

void HomeAccessTest::connectionErrorIsAnnounced()
{
    Accessibility a11y;
    Home home(customer(true, false));
    QVERIFY(home.ready(3));
    home.tunnel->onConnect.fail = FakeTunnel::connectFailure(QStringLiteral("User canceled. (-128)"));
    a11y.clearEvents();
    home.ui->click(QStringLiteral("powerDisc"));
    QVERIFY(TestSupport::waitUntil([&] { return a11y.alerted("connectionErrorBox"); }));
    const auto box = a11y.describe(home.ui->view(), "connectionErrorBox");
    QCOMPARE(box.role, QAccessible::AlertMessage);
    QCOMPARE(box.name, QStringLiteral("User canceled. (-128)"));
}

// The platform's quit shortcut closes the window the way its close button
// does: with a tunnel up, the exit hook takes it down before the window goes.
void HomeAccessTest::quitShortcutDisconnectsFirst()
{
    // The platform's quit key; Ctrl+Q where its key scheme names none (as
    // the offscreen platform's does not).
    QList<QKeySequence> quit = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quit.isEmpty())
        quit.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
    Home home(customer(true, false));
    QVERIFY(home.ready(3));
    QQuickWindow &window = home.ui->view();
    home.ui->click(QStringLiteral("powerDisc"));
    QVERIFY(home.waitForStage(SessionProvider::Connected));

    home.tunnel->onDisconnect.hold = true;
    const QKeyCombination keys = quit.first()[0];
    QTest::keyClick(&window, keys.key(), keys.keyboardModifiers());
    QVERIFY(TestSupport::waitUntil([&] { return home.tunnel->held == 1; }));
    QCOMPARE(home.session->stage(), SessionProvider::Disconnecting);
    QVERIFY(window.isVisible()); // held back until the tunnel is down
    home.tunnel->onDisconnect.hold = false;
    home.tunnel->release();
    QVERIFY(TestSupport::waitUntil([&] { return !window.isVisible(); }));
    QCOMPARE(home.session->stage(), SessionProvider::Disconnected);
    QCOMPARE(home.requestsTo("DELETE", peerPath(10)), 1);
}

QTEST_MAIN(HomeAccessTest)
#include "tst_home_access.moc"
