// Every screen but home (tests/home/tst_home_access.cpp) as a keyboard user
// and a screen reader meet it, in the real app offscreen: Tab reaches every
// control in the order it is seen, focus shows, Space and Enter act, each
// control has a role and a name, a screen reader's "Press" does what a click
// does, and errors are announced.
#include "../account/account_fixture.h"
#include "access_check.h"

#include <QTest>

using namespace AccountTest;
using UiTest::Accessibility;

namespace {

// How a row reaches its screen from a fresh start of the app.
bool reach(Fixture &f, const QString &screen)
{
    if (screen == QLatin1String("loginScreen"))
        return f.start(false);
    if (screen == QLatin1String("createAccountScreen"))
        return f.start(false) && f.open("CreateAccountScreen");
    if (screen == QLatin1String("forgotPasswordScreen"))
        return f.start(false) && f.open("ForgotPasswordScreen");
    if (screen == QLatin1String("resetPasswordScreen")) {
        if (!(f.start(false) && f.open("ForgotPasswordScreen")))
            return false;
        f.server->enqueue("POST", "/api/password/forgot", ScriptedResponse::json(200, "{}"));
        f.ui->typeInto("emailFieldInput", "ann@example.com");
        f.ui->click("sendResetCodeButton");
        return f.ui->waitForScreen("resetPasswordScreen");
    }
    if (screen == QLatin1String("redeemVoucherScreen"))
        return f.start(true) && f.open("RedeemVoucherScreen");
    if (screen == QLatin1String("profileScreen")) {
        if (!f.start(true))
            return false;
        f.server->setResponse("POST", "/api/logout", ScriptedResponse::json(200, "{}"));
        return f.open("ProfileScreen");
    }
    return false;
}

// The list turned round so that it starts with `first` (Tab goes round a
// ring; where a screen puts the focus first is its own business).
QStringList startingWith(QStringList ring, const QString &first)
{
    const qsizetype at = ring.indexOf(first);
    if (at > 0)
        ring = ring.mid(at) + ring.mid(0, at);
    return ring;
}

QImage areaOf(UiTest::Harness &ui, QQuickItem *item)
{
    const QRectF area = item->mapRectToScene(QRectF(-4, -4, item->width() + 8, item->height() + 8));
    return ui.view().grabWindow().copy(area.toAlignedRect());
}

// What acting on a control does, checked after the act:
//   "screen:<name>"  that screen opens (the test then goes back);
//   "final:<name>"   that screen shows and the row ends there;
//   "url:<path>"     the browser is asked for that page of the web site;
//   "error:<field>"  the form was sent: that field shows its message;
//   "toggle:<field>" the password field's characters show or hide.
struct Act
{
    QString objectName;
    Qt::Key key;
    QString effect;
};

using Acts = QList<Act>;

} // namespace

Q_DECLARE_METATYPE(Act)

class ScreenAccessTest : public QObject
{
    Q_OBJECT

    Fixture f;

    // Acts on the control through `act` and checks the effect.
    void check(const QString &screen, const Act &act, const std::function<void()> &doIt)
    {
        const QString kind = act.effect.section(u':', 0, 0);
        const QString what = act.effect.section(u':', 1);
        const int urls = f.ui->urlOpener().opened.size();
        const bool obscured = kind == QLatin1String("toggle") ? f.ui->get(what)->property("obscured").toBool() : false;
        doIt();
        if (kind == QLatin1String("screen") || kind == QLatin1String("final")) {
            QVERIFY2(f.ui->waitForScreen(what), qPrintable(act.objectName + " did not open " + what));
            if (kind == QLatin1String("screen")) {
                f.ui->goBack();
                QVERIFY(f.ui->waitForScreen(screen));
            }
        } else if (kind == QLatin1String("url")) {
            QCOMPARE(f.ui->urlOpener().opened.size(), urls + 1);
            QCOMPARE(f.ui->urlOpener().opened.last().path(), what);
        } else if (kind == QLatin1String("error")) {
            QVERIFY2(!f.errorOf(what).isNull(), qPrintable(act.objectName + " did not send the form"));
        } else if (kind == QLatin1String("toggle")) {
            QCOMPARE(f.ui->get(what)->property("obscured").toBool(), !obscured);
        } else {
            QFAIL(qPrintable("unknown effect " + act.effect));
        }
    }

private slots:
    void cleanup() { f.stop(); }

    void keyboard_data();
    void keyboard();
    void screenReader_data();
    void screenReader();
    void errorsAreAnnounced();
    void shortWindowScrollsToTheFocus();
};

void ScreenAccessTest::keyboard_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QStringList>("tabOrder");
    QTest::addColumn<Acts>("acts");

    QTest::newRow("sign-in") << "loginScreen"
                             << QStringList{"identifierFieldInput", "passwordFieldInput", "passwordFieldEye",
                                    "forgotPasswordLink", "logInButton", "createAccountButton"}
                             << Acts{{"passwordFieldEye", Qt::Key_Space, "toggle:passwordField"},
                                    {"identifierFieldInput", Qt::Key_Return, "none"},
                                    {"passwordFieldInput", Qt::Key_Return, "error:identifierField"},
                                    {"forgotPasswordLink", Qt::Key_Space, "screen:forgotPasswordScreen"},
                                    {"createAccountButton", Qt::Key_Space, "screen:createAccountScreen"},
                                    {"logInButton", Qt::Key_Space, "error:passwordField"}};
    QTest::newRow("create account")
        << "createAccountScreen"
        << QStringList{"backButton", "voucherFieldInput", "findVoucherLink", "nameFieldInput", "phoneFieldInput",
               "emailFieldInput", "passwordFieldInput", "passwordFieldEye", "registerButton"}
        << Acts{{"findVoucherLink", Qt::Key_Space, "url:/find-a-reseller"},
               {"passwordFieldEye", Qt::Key_Space, "toggle:passwordField"},
               {"registerButton", Qt::Key_Space, "error:nameField"},
               {"backButton", Qt::Key_Space, "final:loginScreen"}};
    QTest::newRow("forgot password")
        << "forgotPasswordScreen" << QStringList{"backButton", "emailFieldInput", "sendResetCodeButton"}
        << Acts{{"sendResetCodeButton", Qt::Key_Space, "error:emailField"},
               {"backButton", Qt::Key_Space, "final:loginScreen"}};
    QTest::newRow("reset password")
        << "resetPasswordScreen"
        << QStringList{"backButton", "codeFieldInput", "newPasswordFieldInput", "newPasswordFieldEye",
               "resetPasswordButton"}
        << Acts{{"newPasswordFieldEye", Qt::Key_Space, "toggle:newPasswordField"},
               {"resetPasswordButton", Qt::Key_Space, "error:codeField"},
               {"backButton", Qt::Key_Space, "final:forgotPasswordScreen"}};
    QTest::newRow("redeem voucher")
        << "redeemVoucherScreen" << QStringList{"backButton", "voucherFieldInput", "activateButton", "findVoucherLink"}
        << Acts{{"findVoucherLink", Qt::Key_Space, "url:/find-a-reseller"},
               {"activateButton", Qt::Key_Space, "error:voucherField"},
               {"backButton", Qt::Key_Space, "final:homeScreen"}};
    QTest::newRow("profile") << "profileScreen" << QStringList{"backButton", "privacyPolicyItem", "signOutButton"}
                             << Acts{{"privacyPolicyItem", Qt::Key_Space, "url:/privacy-policy"},
                                    {"signOutButton", Qt::Key_Space, "final:loginScreen"}};
}

// Tab and Shift+Tab go round every control in the order it is seen, each
// shows that it has the focus, and Space (Enter where the screen says so)
// acts on it.
void ScreenAccessTest::keyboard()
{
    QFETCH(QString, screen);
    QFETCH(QStringList, tabOrder);
    QFETCH(Acts, acts);
    QVERIFY(reach(f, screen));
    QQuickWindow &window = f.ui->view();

    const QStringList forwards = UiTest::tabSequence(window);
    QCOMPARE(startingWith(forwards, tabOrder.first()), tabOrder);
    QStringList backwards = UiTest::tabSequence(window, true);
    std::reverse(backwards.begin(), backwards.end());
    QCOMPARE(startingWith(backwards, tabOrder.first()), tabOrder);

    // The focus shows: each control looks different with and without it.
    for (const QString &name : tabOrder) {
        QQuickItem *item = f.ui->get(name);
        QVERIFY(item);
        item->forceActiveFocus(Qt::TabFocusReason);
        const QImage focused = areaOf(*f.ui, item);
        item->setFocus(false);
        QVERIFY(!item->hasActiveFocus());
        QVERIFY2(areaOf(*f.ui, item) != focused, qPrintable(name + " shows no focus"));
    }

    for (const Act &act : acts) {
        QQuickItem *item = f.ui->get(act.objectName);
        QVERIFY(item);
        item->forceActiveFocus(Qt::TabFocusReason);
        if (act.effect == QLatin1String("none")) {
            const int requests = f.server->requestCount();
            f.ui->pressKey(act.key);
            QTest::qWait(50);
            QCOMPARE(f.server->requestCount(), requests);
            QVERIFY(f.errorOf("identifierField").isNull());
            continue;
        }
        check(screen, act, [&] { f.ui->pressKey(act.key); });
        if (QTest::currentTestFailed())
            return;
    }
}

void ScreenAccessTest::screenReader_data()
{
    keyboard_data();
}

// Every control has a role and a name, the password fields included, and a
// screen reader's "Press" does exactly what a click does.
void ScreenAccessTest::screenReader()
{
    QFETCH(QString, screen);
    QFETCH(QStringList, tabOrder);
    QFETCH(Acts, acts);
    Accessibility a11y;
    QVERIFY(reach(f, screen));
    QQuickWindow &window = f.ui->view();

    const auto controls = a11y.controls(window);
    QStringList named;
    for (const auto &control : controls) {
        QVERIFY2(!control.name.trimmed().isEmpty(), qPrintable(control.objectName + " has no name"));
        named.append(control.objectName);
    }
    // Every control Tab reaches is there for a screen reader too, in order.
    QStringList reached;
    for (const QString &name : named)
        if (tabOrder.contains(name) && !reached.contains(name))
            reached.append(name);
    QCOMPARE(reached, tabOrder);

    for (const QString &name : tabOrder) {
        // Typing changes nothing about a field's name (a hidden one included).
        const bool hidden = f.ui->get(name)->property("echoMode").toInt() != 0;
        if (hidden) {
            f.ui->typeInto(name, "abc");
            QCOMPARE(a11y.describe(window, name).name, f.ui->get(name.chopped(5))->property("label").toString());
            // What a screen reader reads of it is what the field shows.
            QCOMPARE(a11y.find(window, name)->text(QAccessible::Value), f.ui->get(name)->property("displayText").toString());
            QVERIFY(a11y.find(window, name)->state().passwordEdit);
            f.ui->get(name)->setProperty("text", QString());
        }
        const auto control = a11y.describe(window, name);
        if (name.endsWith(QLatin1String("Input"))) {
            QCOMPARE(control.role, QAccessible::EditableText);
            // Named by its label: the field's objectName less "Input".
            QCOMPARE(control.name, f.ui->get(name.chopped(5))->property("label").toString());
        } else {
            QVERIFY2(control.actions.contains(QAccessibleActionInterface::pressAction()),
                qPrintable(name + " has no press action"));
        }
    }

    for (const Act &act : acts) {
        if (act.key != Qt::Key_Space)
            continue;
        check(screen, act, [&] { QVERIFY(a11y.press(window, act.objectName)); });
        if (QTest::currentTestFailed())
            return;
    }
}

// Error boxes, field errors and the message bar are read out when they
// appear; decoration stays out of a screen reader's way.
void ScreenAccessTest::errorsAreAnnounced()
{
    Accessibility a11y;
    QVERIFY(reach(f, "loginScreen"));
    QQuickWindow &window = f.ui->view();
    QVERIFY(a11y.describe(window, "brandDot").role == QAccessible::NoRole);

    f.ui->click("logInButton");
    QVERIFY(waitUntil([&] { return a11y.alerted("identifierFieldError"); }));
    QVERIFY(a11y.alerted("passwordFieldError"));
    QCOMPARE(a11y.describe(window, "identifierFieldError").role, QAccessible::AlertMessage);
    QVERIFY(!a11y.alerted("errorBox"));

    f.server->setResponse("POST", "/api/login", ScriptedResponse::json(401, R"({"message":"Invalid credentials."})"));
    f.ui->typeInto("identifierFieldInput", "ann");
    f.ui->typeInto("passwordFieldInput", "secret");
    a11y.clearEvents();
    f.ui->click("logInButton");
    QVERIFY(waitUntil([&] { return a11y.alerted("errorBox"); }));
    const auto box = a11y.describe(window, "errorBox");
    QCOMPARE(box.role, QAccessible::AlertMessage);
    QCOMPARE(box.name, QStringLiteral("Invalid credentials."));

    // The message bar, here after a redeemed voucher.
    f.stop();
    QVERIFY(reach(f, "redeemVoucherScreen"));
    f.server->setResponse("POST", "/api/vouchers/redeem", ScriptedResponse::json(200, R"({"customer":)" + customerJson() + "}"));
    f.ui->typeInto("voucherFieldInput", "ABCD");
    a11y.clearEvents();
    f.ui->click("activateButton");
    QVERIFY(waitUntil([&] { return a11y.alerted("messageBar"); }));
    QCOMPARE(a11y.describe(f.ui->view(), "messageBar").name, QStringLiteral("Voucher activated! Your plan is now active."));
}

// In a short window Tab scrolls the column so that the focused control shows.
void ScreenAccessTest::shortWindowScrollsToTheFocus()
{
    QVERIFY(reach(f, "createAccountScreen"));
    f.ui->view().resize(480, 400);
    QVERIFY(waitUntil([&] { return f.ui->currentScreen()->height() <= 400; }));
    const QStringList order{"voucherFieldInput", "findVoucherLink", "nameFieldInput", "phoneFieldInput",
        "emailFieldInput", "passwordFieldInput", "passwordFieldEye", "registerButton", "backButton"};
    f.ui->get("voucherFieldInput")->forceActiveFocus(Qt::TabFocusReason);
    for (int i = 1; i < order.size(); ++i) {
        f.ui->pressKey(Qt::Key_Tab);
        QCOMPARE(UiTest::focusedName(f.ui->view()), order[i]);
        QQuickItem *item = f.ui->get(order[i]);
        const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QVERIFY2(area.top() >= 0 && area.bottom() <= f.ui->view().height(), qPrintable(order[i] + " is out of view"));
    }
}

QTEST_MAIN(ScreenAccessTest)
#include "tst_screen_access.moc"
