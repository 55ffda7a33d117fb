// The forgot-password and reset-password screens in a real offscreen window,
// driven by mouse and keys, against a backend on loopback. Password recovery
// uses clients of its own: the session must stay signed out and untouched,
// and nothing may be stored.
#include "await_task.h"
#include "fake_secure_store.h"
#include "state/session_provider.h"
#include "test_http_server.h"
#include "ui_harness.h"

#include <QTest>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

const QByteArray forgotPath = "/api/password/forgot";
const QByteArray resetPath = "/api/password/reset";
// The fixed text expected for every failure other than a refusal that carries a readable message:
// time-outs, HTML error pages, and a success reply that is not JSON.
const QString somethingWentWrong = QStringLiteral("Something went wrong. Please try again.");

// Takes the response by value, sets its delay on that copy and returns it, so a row's shared
// response such as the refusal keeps no delay of its own.
ScriptedResponse delayed(ScriptedResponse response, std::chrono::milliseconds delay)
{
    response.delay = delay;
    return response;
}

} // namespace

// Needed so ScriptedResponse can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(TestSupport::ScriptedResponse)

class RecoveryScreensTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHttpServer> server;
    // Shared with the harness, so after the screens have run the test can count how often the
    // token store was written or cleared.
    std::shared_ptr<FakeSecureStore> store;
    std::unique_ptr<UiTest::Harness> ui;

    // Reads the field item's errorText property; a null QVariant means no message is shown, which
    // is what the validation rows compare against.
    QVariant errorOf(const char *field) { return ui->get(field)->property("errorText"); }

    // Four checks together show recovery never touched sign-in state: still signed out, no session
    // error, and not one write or removal in the store. A failed QVERIFY here returns only from
    // this helper, but QTest still marks the test failed.
    void verifySessionUntouched()
    {
        QObject *session = ui->session();
        QVERIFY(session);
        QCOMPARE(session->property("status").toInt(), int(SessionProvider::SignedOut));
        QVERIFY(session->property("errorMessage").isNull());
        QCOMPARE(store->writeCount(), 0);
        QCOMPARE(store->removeCount(), 0);
    }

    void openForgot()
    {
        // Starts from the sign-in screen that init waited for.
        ui->click("forgotPasswordLink");
        QVERIFY(ui->waitForScreen("forgotPasswordScreen"));
    }

    // Sign-in → forgot → reset for ann@example.com, with the request for a code answered at once.
    void openReset()
    {
        openForgot();
        // enqueue answers only the next forgot request, so a later click on the reset screen does
        // not reuse this reply.
        server->enqueue("POST", forgotPath, ScriptedResponse::json(200, "{}"));
        ui->typeInto("emailFieldInput", "ann@example.com");
        ui->click("sendResetCodeButton");
        QVERIFY(ui->waitForScreen("resetPasswordScreen"));
        // Forgets the forgot request, so request counts in the calling test count only what
        // happens on the reset screen, e.g. the single reset request in the round trip.
        server->clearRequests();
    }

private slots:
    void init()
    {
        // A new server, store and harness for every test row, so scripted replies, request lists
        // and store counters never carry over between rows.
        server = std::make_unique<TestHttpServer>();
        store = std::make_shared<FakeSecureStore>();
        // A short request limit: the time-out rows wait for it.
        ui = std::make_unique<UiTest::Harness>(server->baseUrl(), store, std::chrono::milliseconds(2000));
        // Every test begins on the sign-in screen, one screen deep.
        QVERIFY(ui->waitForScreen("loginScreen"));
    }

    void cleanup()
    {
        // The harness goes first, while the server its clients point at still exists.
        ui.reset();
        server.reset();
    }

    void forgotValidatesAddressOnlyOnSubmit_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");
        // Blanks-only gets the same message as empty, so the address is trimmed before it is
        // checked.
        QTest::newRow("empty") << ""
                               << "Enter your email address";
        QTest::newRow("blanks only") << "   "
                                     << "Enter your email address";
        QTest::newRow("no at sign") << "ann.example.com"
                                    << "Enter a valid email address";
        QTest::newRow("no dot after at") << "ann@example"
                                         << "Enter a valid email address";
        QTest::newRow("two at signs") << "ann@@example.com"
                                      << "Enter a valid email address";
        QTest::newRow("blank inside") << "ann smith@example.com"
                                      << "Enter a valid email address";
    }

    void forgotValidatesAddressOnlyOnSubmit()
    {
        QFETCH(QString, email);
        QFETCH(QString, message);
        openForgot();
        ui->typeInto("emailFieldInput", email);
        // Typing alone shows no error; validation runs only when the button is pressed.
        QVERIFY(errorOf("emailField").isNull());

        ui->click("sendResetCodeButton");
        QCOMPARE(errorOf("emailField"), QVariant(message));
        QVERIFY(ui->isShown("emailFieldError"));
        // A short pause lets a stray request reach the server before the count is checked, so a
        // zero count means nothing was sent.
        QTest::qWait(50);
        QCOMPARE(server->requestCount(), 0);
        QVERIFY(ui->isEnabled("sendResetCodeButton"));
        QVERIFY(!ui->isShown("errorBox"));
    }

    // The address goes out trimmed, the reset screen shows it trimmed, and
    // going back finds the forgot screen idle with the address as typed.
    void forgotSendsTrimmedAddressAndBackReturnsIdle()
    {
        openForgot();
        // setResponse, unlike enqueue, keeps answering, so the second press below also gets a
        // reply; a 200 with an empty body still counts as success.
        server->setResponse("POST", forgotPath, ScriptedResponse::json(200, ""));
        ui->typeInto("emailFieldInput", "  ann@example.com ");
        // Enter in the field sends nothing.
        ui->pressKey(Qt::Key_Return);
        QTest::qWait(100);
        QCOMPARE(server->requestCount(), 0);

        ui->click("sendResetCodeButton");
        QVERIFY(ui->waitForScreen("resetPasswordScreen"));
        // Sign-in, forgot and reset are all on the stack.
        QCOMPARE(ui->stackDepth(), 3);
        QCOMPARE(server->requestCount(), 1);
        QCOMPARE(server->lastRequest().path, forgotPath);
        // The address in the body has the blanks around it removed.
        QCOMPARE(server->lastRequest().body, QByteArray(R"({"email":"ann@example.com"})"));
        QCOMPARE(ui->textOf("introText"),
            QStringLiteral("We sent a 6-digit code to ann@example.com. Enter it below with your new password."));

        ui->goBack();
        QVERIFY(ui->waitForScreen("forgotPasswordScreen"));
        // The field still holds the untrimmed text; trimming applies only to what is sent and
        // shown.
        QCOMPARE(ui->textOf("emailFieldInput"), QStringLiteral("  ann@example.com "));
        QVERIFY(!ui->isShown("errorBox"));
        QVERIFY(!ui->isShown("busyIndicator"));
        QVERIFY(ui->isEnabled("sendResetCodeButton"));

        // Pressing again asks for a new code.
        ui->click("sendResetCodeButton");
        QVERIFY(ui->waitForScreen("resetPasswordScreen"));
        // The second press sends a second request.
        QCOMPARE(server->requestCount(), 2);
        verifySessionUntouched();
    }

    void resetValidatesBothFieldsOnlyOnSubmit_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QVariant>("codeError");
        QTest::addColumn<QVariant>("passwordError");
        const QVariant codeMessage("Enter the 6-digit code");
        const QVariant passwordMessage("Password must be at least 6 characters");
        QTest::newRow("both empty") << ""
                                    << "" << codeMessage << passwordMessage;
        QTest::newRow("code of 5") << "12345"
                                   << "secret" << codeMessage << QVariant();
        // Six characters typed, but the trimmed code has five, so it is refused.
        QTest::newRow("code of 6 with a leading blank") << " 12345"
                                                        << "secret" << codeMessage << QVariant();
        QTest::newRow("password of 5") << "123456"
                                       << "12345" << QVariant() << passwordMessage;
        // Five blanks fail the length check, so the password is measured as typed, without
        // trimming.
        QTest::newRow("password of 5 blanks") << "123456"
                                              << "     " << QVariant() << passwordMessage;
        // The check counts characters only: the backend judges the code.
        QTest::newRow("six letters") << "abcdef"
                                     << "secret" << QVariant() << QVariant();
        // The seventh character is refused by the field.
        QTest::newRow("seventh character refused") << "1234567"
                                                   << "secret" << QVariant() << QVariant();
    }

    void resetValidatesBothFieldsOnlyOnSubmit()
    {
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(QVariant, codeError);
        QFETCH(QVariant, passwordError);
        openReset();
        // A refusal is scripted so rows that pass validation still get an answer; its content is
        // not checked here.
        server->setResponse("POST", resetPath, ScriptedResponse::json(422, R"({"message":"The code is invalid."})"));
        ui->typeInto("codeFieldInput", code);
        ui->typeInto("newPasswordFieldInput", password);
        QVERIFY(errorOf("codeField").isNull());
        QVERIFY(errorOf("newPasswordField").isNull());
        // The code field never holds more than six characters, whatever was typed.
        QVERIFY(ui->textOf("codeFieldInput").size() <= 6);

        ui->click("resetPasswordButton");
        QCOMPARE(errorOf("codeField"), codeError);
        QCOMPARE(errorOf("newPasswordField"), passwordError);
        // When both fields pass, exactly this case must send a request; otherwise nothing may go
        // out and the button stays usable.
        if (codeError.isNull() && passwordError.isNull()) {
            QVERIFY(server->waitForRequests(1));
        } else {
            QTest::qWait(50);
            QCOMPARE(server->requestCount(), 0);
            QVERIFY(ui->isEnabled("resetPasswordButton"));
        }
    }

    void resetSendsExactBody_data()
    {
        QTest::addColumn<QString>("typedCode");
        // A null QString means the code is typed into the field; a value is written straight into
        // the screen state, past the field's six-character limit.
        QTest::addColumn<QString>("codeSetDirectly");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("letters, password with blanks")
            << "ab12CD" << QString() << "  pass word  "
            << QByteArray(R"({"email":"ann@example.com","code":"ab12CD","password":"  pass word  "})");
        // The field never holds more than six characters; the form's own
        // text can, and the code is trimmed before it is sent.
        QTest::newRow("code with blanks around it")
            << QString() << " 123456 "
            << "secret" << QByteArray(R"({"email":"ann@example.com","code":"123456","password":"secret"})");
    }

    void resetSendsExactBody()
    {
        QFETCH(QString, typedCode);
        QFETCH(QString, codeSetDirectly);
        QFETCH(QString, password);
        QFETCH(QByteArray, body);
        openReset();
        server->setResponse("POST", resetPath, ScriptedResponse::json(422, R"({"message":"The code is invalid."})"));
        // In the second row this types an empty string, leaving the code to the direct write
        // below.
        ui->typeInto("codeFieldInput", typedCode);
        if (!codeSetDirectly.isNull())
            ui->currentScreen()->findChild<QObject *>("resetPasswordScreenState")->setProperty("code", codeSetDirectly);
        ui->typeInto("newPasswordFieldInput", password);
        ui->click("resetPasswordButton");
        QVERIFY(server->waitForRequests(1));
        QCOMPARE(server->lastRequest().path, resetPath);
        // The email comes from the forgot screen, the code is trimmed, and the password is sent
        // unchanged with its blanks.
        QCOMPARE(server->lastRequest().body, body);
    }

    // Refusals show the backend's text, every other failure the fixed one;
    // the screen stays, busy ends, the fields keep their text, and the next
    // attempt clears the box while it runs.
    void failuresShowInErrorBox_data()
    {
        QTest::addColumn<bool>("onReset");
        QTest::addColumn<ScriptedResponse>("response");
        QTest::addColumn<QString>("message");
        // Carries both an errors entry and a message; the row expects the field error text, so the
        // errors entry wins over message.
        const auto refusal = ScriptedResponse::json(
            422, R"({"errors":{"email":["We cannot find a user with that email address."]},"message":"Invalid."})");
        const auto html = ScriptedResponse::withContentType(500, "text/html", "<html>Server Error</html>");
        QTest::newRow("forgot refused") << false << refusal << "We cannot find a user with that email address.";
        // neverAnswer finishes only through the 2000 ms request limit set in init.
        QTest::newRow("forgot timed out") << false << ScriptedResponse::neverAnswer() << somethingWentWrong;
        QTest::newRow("forgot unreadable reply") << false << html << somethingWentWrong;
        QTest::newRow("reset refused") << true << ScriptedResponse::json(422, R"({"message":"This code has expired."})")
                                       << "This code has expired.";
        QTest::newRow("reset timed out") << true << ScriptedResponse::neverAnswer() << somethingWentWrong;
        QTest::newRow("reset success reply not JSON")
            << true << ScriptedResponse::json(200, "not json") << somethingWentWrong;
    }

    void failuresShowInErrorBox()
    {
        QFETCH(bool, onReset);
        QFETCH(ScriptedResponse, response);
        QFETCH(QString, message);
        const QString screen = onReset ? "resetPasswordScreen" : "forgotPasswordScreen";
        const QByteArray path = onReset ? resetPath : forgotPath;
        const QString button = onReset ? "resetPasswordButton" : "sendResetCodeButton";
        if (onReset) {
            openReset();
            ui->typeInto("codeFieldInput", "123456");
            ui->typeInto("newPasswordFieldInput", "secret");
        } else {
            openForgot();
            ui->typeInto("emailFieldInput", "ann@example.com");
        }
        // Depth after opening the screen, used to prove a failure neither pushes nor pops a
        // screen.
        const int depth = ui->stackDepth();

        // Delayed, so the busy state can be seen before the answer.
        server->enqueue("POST", path, delayed(response, 1000ms));
        ui->click(button);
        // Checked straight after the click, while the one-second delay keeps the request running.
        QVERIFY(!ui->isEnabled(button));
        QVERIFY(ui->isShown("busyIndicator"));
        if (onReset) {
            // The eye still works while busy.
            ui->click("newPasswordFieldEye");
            // 0 is the normal echo mode, so the password is now shown in clear text.
            QCOMPARE(ui->get("newPasswordFieldInput")->property("echoMode").toInt(), 0);
        }

        QVERIFY(waitUntil([&] { return ui->isShown("errorBox"); }));
        QCOMPARE(ui->textOf("errorText"), message);
        QCOMPARE(ui->currentScreenName(), screen);
        QCOMPARE(ui->stackDepth(), depth);
        QVERIFY(ui->isEnabled(button));
        QVERIFY(!ui->isShown("busyIndicator"));
        QCOMPARE(ui->textOf(onReset ? "codeFieldInput" : "emailFieldInput"),
            onReset ? QStringLiteral("123456") : QStringLiteral("ann@example.com"));
        // The message bar appears only after a successful reset.
        QVERIFY(!ui->isShown("messageBar"));

        // A second failure with new text, also delayed, so it can be seen that the old box is
        // hidden while this request runs.
        server->enqueue(
            "POST", path, delayed(ScriptedResponse::json(429, R"({"message":"Too many attempts."})"), 1000ms));
        ui->click(button);
        QVERIFY(!ui->isShown("errorBox"));
        // Waits for the new text instead of the box alone, because the box was already visible
        // with the old text.
        QVERIFY(waitUntil([&] { return ui->textOf("errorText") == QStringLiteral("Too many attempts."); }));
        QVERIFY(ui->isShown("errorBox"));
        verifySessionUntouched();
    }

    // sign-in → forgot → reset → sign-in, with the confirmation in the
    // window's message bar over the sign-in screen.
    void roundTripEndsOnSignInWithMessage()
    {
        openReset();
        server->setResponse(
            "POST", resetPath, ScriptedResponse::json(200, R"({"message":"Your password has been reset."})"));
        ui->typeInto("codeFieldInput", "654321");
        ui->typeInto("newPasswordFieldInput", "new secret");
        ui->click("resetPasswordButton");

        // Both recovery screens are popped, leaving only sign-in at depth 1.
        QVERIFY(ui->waitForScreen("loginScreen"));
        QCOMPARE(ui->stackDepth(), 1);
        QVERIFY(ui->isShown("messageBar"));
        // The bar shows the app's own confirmation, not the backend's message.
        QCOMPARE(ui->textOf("messageBarText"), QStringLiteral("Password reset. Please log in with your new password."));
        // One request, because openReset cleared the forgot request.
        QCOMPARE(server->requestCount(), 1);
        verifySessionUntouched();
        QVERIFY(!ui->isShown("errorBox"));
        // The bar goes away by itself.
        QVERIFY(waitUntil([&] { return !ui->isShown("messageBar"); }));
    }

    // Closing a screen while its request runs cancels nothing; the outcome
    // then opens, shows and closes nothing.
    void closingMidRequestChangesNothing_data()
    {
        QTest::addColumn<bool>("onReset");
        QTest::addColumn<ScriptedResponse>("response");
        const auto ok = ScriptedResponse::json(200, "{}");
        const auto refusal = ScriptedResponse::json(422, R"({"message":"Refused."})");
        QTest::newRow("forgot, success") << false << ok;
        QTest::newRow("forgot, refusal") << false << refusal;
        QTest::newRow("reset, success") << true << ok;
        QTest::newRow("reset, refusal") << true << refusal;
    }

    void closingMidRequestChangesNothing()
    {
        QFETCH(bool, onReset);
        QFETCH(ScriptedResponse, response);
        if (onReset) {
            openReset();
            ui->typeInto("codeFieldInput", "123456");
            ui->typeInto("newPasswordFieldInput", "secret");
        } else {
            openForgot();
            ui->typeInto("emailFieldInput", "ann@example.com");
        }
        const QString below = onReset ? "forgotPasswordScreen" : "loginScreen";
        // Depth once the current screen is popped by going back.
        const int depthBelow = ui->stackDepth() - 1;
        server->enqueue("POST", onReset ? resetPath : forgotPath, delayed(response, 1000ms));
        ui->click(onReset ? "resetPasswordButton" : "sendResetCodeButton");
        // Waits until the request has reached the server, so going back happens while it is still
        // running.
        QVERIFY(server->waitForRequests(1));

        // Back works while busy.
        ui->goBack();
        QVERIFY(ui->waitForScreen(below));
        // Let the answer arrive and the request finish.
        QTest::qWait(2500);

        QCOMPARE(ui->currentScreenName(), below);
        QCOMPARE(ui->stackDepth(), depthBelow);
        QVERIFY(!ui->isShown("messageBar"));
        QVERIFY(!ui->isShown("errorBox"));
        QVERIFY(!ui->isShown("busyIndicator"));
        // Leaving the screen causes no retry or second request.
        QCOMPARE(server->requestCount(), 1);
        verifySessionUntouched();
    }
};

QTEST_MAIN(RecoveryScreensTest)
#include "tst_recovery_screens.moc"
