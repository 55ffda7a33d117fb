// The sign-in screen in a real offscreen window, driven by mouse and keys,
// against a backend on loopback.
#include "await_task.h"
#include "fake_secure_store.h"
#include "test_http_server.h"
#include "ui_harness.h"

#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// The canned successful sign-in reply; its token "tok" is what
// sendsTrimmedIdentifierAndPasswordAsTyped expects to find saved under "auth_token".
const QByteArray loginOk = R"({"token":"tok","customer":{"id":1,"name":"Ann","email":null,"phone":"0170",
"package_name":null,"monthly_fee":0,"status":"active","can_connect":true,"connect_blocked_reason":null,
"start_date":null,"expiry_date":null}})";

} // namespace

class LoginScreenTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHttpServer> server;
    // Shared with the harness, so the test can read what the app saved after a successful sign-in.
    std::shared_ptr<FakeSecureStore> store;
    std::unique_ptr<UiTest::Harness> ui;

    // A null QVariant means the field shows no error, which is why the data rows use QVariant()
    // for "no message".
    QVariant errorOf(const char *field) { return ui->get(field)->property("errorText"); }

private slots:
    // Each test gets a fresh loopback server, an empty fake store and a new app window, and
    // nothing runs until the sign-in screen is showing, so no state carries over from one test to
    // the next.
    void init()
    {
        server = std::make_unique<TestHttpServer>();
        store = std::make_shared<FakeSecureStore>();
        ui = std::make_unique<UiTest::Harness>(server->baseUrl(), store);
        QVERIFY(ui->waitForScreen("loginScreen"));
    }

    void cleanup()
    {
        // The app is torn down before the server it was built to talk to.
        ui.reset();
        server.reset();
    }

    void validatesOnlyOnSubmit_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QVariant>("identifierError");
        QTest::addColumn<QVariant>("passwordError");
        // In "identifier of blanks", three spaces count as an empty identifier, while "secret"
        // passes; a password of only spaces is not rejected here (see
        // sendsTrimmedIdentifierAndPasswordAsTyped).
        QTest::newRow("both empty") << "" << "" << QVariant("Enter your email or phone")
                                    << QVariant("Enter your password");
        QTest::newRow("identifier of blanks") << "   " << "secret" << QVariant("Enter your email or phone")
                                              << QVariant();
        QTest::newRow("password missing") << "ann" << "" << QVariant() << QVariant("Enter your password");
    }

    void validatesOnlyOnSubmit()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, password);
        QFETCH(QVariant, identifierError);
        QFETCH(QVariant, passwordError);
        ui->typeInto("identifierFieldInput", identifier);
        ui->typeInto("passwordFieldInput", password);
        // Nothing is checked while typing.
        QVERIFY(errorOf("identifierField").isNull());
        QVERIFY(errorOf("passwordField").isNull());

        ui->click("logInButton");
        QCOMPARE(errorOf("identifierField"), identifierError);
        QCOMPARE(errorOf("passwordField"), passwordError);
        // The error label under the identifier is visible exactly when an error text is expected.
        QVERIFY(ui->isShown("identifierFieldError") == !identifierError.isNull());
        // The 50 ms pause gives a stray request time to arrive, so a count of zero shows that a
        // failed check sends nothing.
        QTest::qWait(50);
        QCOMPARE(server->requestCount(), 0);
        QVERIFY(ui->isEnabled("logInButton"));
    }

    void sendsTrimmedIdentifierAndPasswordAsTyped()
    {
        server->setResponse("POST", "/api/login", ScriptedResponse::json(200, loginOk));
        server->setResponse("GET", "/api/servers", ScriptedResponse::json(200, R"({"data":[]})"));
        // Trimming leaves "ann @example.com" with its inner space, and the password of three
        // spaces is sent untouched, as the body compared below shows; Return here submits because
        // the password field has the focus last.
        ui->typeInto("identifierFieldInput", "  ann @example.com ");
        ui->typeInto("passwordFieldInput", "   ");
        ui->pressKey(Qt::Key_Return);

        // The gate swaps to the home screen by itself: no page is pushed.
        QVERIFY(ui->waitForScreen("homeScreen"));
        // A depth of 1 means home replaced the sign-in page rather than being pushed above it.
        QCOMPARE(ui->stackDepth(), 1);
        QCOMPARE(server->requests().first().body,
                 QByteArray(R"({"login":"ann @example.com","password":"   ","device_name":"macos-app"})"));
        QCOMPARE(store->value("auth_token"), std::optional<QString>("tok"));
    }

    void busyThenErrorThenRetry()
    {
        auto refusal = ScriptedResponse::json(422, R"({"message":"These credentials do not match our records."})");
        // The 1.5 s delay keeps the request open long enough to see the busy state and to try
        // acting while busy.
        refusal.delay = 1500ms;
        server->enqueue("POST", "/api/login", refusal);
        ui->typeInto("identifierFieldInput", "ann");
        ui->typeInto("passwordFieldInput", "wrong");
        ui->click("logInButton");

        // A count of 1 means the request has arrived but its reply is still being held back.
        QVERIFY(waitUntil([&] { return server->requestCount() == 1; }));
        QVERIFY(!ui->isEnabled("logInButton"));
        QVERIFY(ui->isShown("busyIndicator"));
        // Enter in the password field does nothing while busy.
        ui->get("passwordFieldInput")->forceActiveFocus();
        // If this Return sent a second request, the count checked further down would be 2 instead
        // of 1.
        ui->pressKey(Qt::Key_Return);
        // The eye button still works.
        ui->click("passwordFieldEye");
        // 0 is the text input's Normal echo mode, so the password characters now show even while
        // the screen is busy.
        QCOMPARE(ui->get("passwordFieldInput")->property("echoMode").toInt(), 0);

        QVERIFY(waitUntil([&] { return ui->isShown("errorBox"); }));
        QCOMPARE(ui->textOf("errorText"), QStringLiteral("These credentials do not match our records."));
        QVERIFY(ui->isEnabled("logInButton"));
        QVERIFY(!ui->isShown("busyIndicator"));
        // A refused sign-in leaves both typed values in place.
        QCOMPARE(ui->textOf("identifierFieldInput"), QStringLiteral("ann"));
        QCOMPARE(ui->textOf("passwordFieldInput"), QStringLiteral("wrong"));
        QCOMPARE(server->requestCount(), 1);

        // The next attempt clears the box as soon as it starts.
        auto held = ScriptedResponse::json(422, R"({"message":"Still wrong."})");
        held.delay = 1500ms;
        server->enqueue("POST", "/api/login", held);
        ui->click("logInButton");
        // Checked right after the click, well before the 1.5 s reply, so the box must disappear
        // when the attempt starts and not when the answer comes.
        QVERIFY(!ui->isShown("errorBox"));
        QVERIFY(waitUntil([&] { return ui->isShown("errorBox"); }));
        QCOMPARE(ui->textOf("errorText"), QStringLiteral("Still wrong."));
    }

    void enterInIdentifierDoesNotSignIn()
    {
        ui->typeInto("identifierFieldInput", "ann");
        ui->typeInto("passwordFieldInput", "secret");
        ui->get("identifierFieldInput")->forceActiveFocus();
        // Return in the identifier field, even with both fields filled, must not send anything;
        // 100 ms is enough time for a request to show up.
        ui->pressKey(Qt::Key_Return);
        QTest::qWait(100);
        QCOMPARE(server->requestCount(), 0);
    }

    void backendTextIsPlain()
    {
        // The message contains markup and an entity; a plain-text label shows it exactly as sent,
        // without rendering or decoding it.
        server->setResponse("POST", "/api/login", ScriptedResponse::json(401, R"({"message":"<b>Bold</b> &amp;"})"));
        ui->typeInto("identifierFieldInput", "ann");
        ui->typeInto("passwordFieldInput", "x");
        ui->click("logInButton");
        QVERIFY(waitUntil([&] { return ui->isShown("errorBox"); }));
        QCOMPARE(ui->get("errorText")->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(ui->textOf("errorText"), QStringLiteral("<b>Bold</b> &amp;"));
    }

    void typedTextSurvivesPagesOpenedAbove_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("screen");
        QTest::newRow("forgot password") << "forgotPasswordLink" << "forgotPasswordScreen";
        QTest::newRow("create account") << "createAccountButton" << "createAccountScreen";
    }

    void typedTextSurvivesPagesOpenedAbove()
    {
        QFETCH(QString, link);
        QFETCH(QString, screen);
        ui->typeInto("identifierFieldInput", "ann@example.com");
        ui->typeInto("passwordFieldInput", "secret");
        ui->click(link);
        QVERIFY(ui->waitForScreen(screen));
        // A depth of 2 means the page was pushed above sign-in, so the sign-in page and its typed
        // text stay alive until goBack pops the page again.
        QCOMPARE(ui->stackDepth(), 2);
        ui->goBack();
        QVERIFY(ui->waitForScreen("loginScreen"));
        QCOMPARE(ui->textOf("identifierFieldInput"), QStringLiteral("ann@example.com"));
        QCOMPARE(ui->textOf("passwordFieldInput"), QStringLiteral("secret"));
    }

    // The sizes of the screen's texts in logical pixels: the heading, the
    // circle, the error box, the "or" and the busy indicator as designed; the
    // field labels, hints and field errors smaller than the 14-pixel body.
    void sizesInLogicalPixels()
    {
        // A missing item gives -1, so the comparison fails and reports the value instead of
        // crashing.
        const auto pixels = [&](const char *name) {
            QQuickItem *item = ui->get(name);
            return item ? item->property("font").value<QFont>().pixelSize() : -1;
        };
        QCOMPARE(pixels("heading"), 28);
        QCOMPARE(ui->get("brandDot")->width(), 9.0);
        QCOMPARE(ui->get("brandDot")->height(), 9.0);
        QCOMPARE(pixels("orText"), 12);
        QCOMPARE(pixels("subtitle"), 14);
        QCOMPARE(pixels("identifierFieldLabel"), 12);
        QCOMPARE(pixels("passwordFieldLabel"), 12);
        QCOMPARE(pixels("identifierFieldInput"), 14); // the typed text and the hint
        // Pressing the button with both fields empty makes the identifier error appear, so its
        // size can be measured.
        ui->click("logInButton");
        QCOMPARE(pixels("identifierFieldError"), 12);
        auto refusal = ScriptedResponse::json(401, R"({"message":"No."})");
        refusal.delay = 300ms; // long enough to see the busy indicator
        server->setResponse("POST", "/api/login", refusal);
        ui->typeInto("identifierFieldInput", "ann");
        ui->typeInto("passwordFieldInput", "secret");
        ui->click("logInButton");
        QQuickItem *spinner = ui->get("busyIndicator");
        // The spinner is only measured once it is actually showing during the 300 ms delay.
        QVERIFY(waitUntil([&] { return spinner->isVisible(); }));
        QCOMPARE(spinner->width(), 20.0);
        QCOMPARE(spinner->height(), 20.0);
        QVERIFY(waitUntil([&] { return ui->isShown("errorBox"); }));
        QCOMPARE(pixels("errorText"), 13);
    }
};

QTEST_MAIN(LoginScreenTest)
#include "tst_login_screen.moc"
