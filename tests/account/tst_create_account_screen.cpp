// The create-account screen in a real offscreen window against a backend on
// loopback: validation, the exact request, the session's shared error text,
// navigation after success and closing the page while a request runs.
#include "account_fixture.h"

using namespace AccountTest;
using namespace std::chrono_literals;

namespace {

// The reply to a successful registration: a new token plus the default customer. The success cases
// check that this token ends up in the store and that the home screen loads.
const QByteArray registered = R"({"token":"t2","customer":)" + customerJson() + "}";

} // namespace

// Every test starts from init, signed out and on the create-account screen. cleanup destroys the
// app, backend and store, so no scripted reply or recorded request carries over to the next row.
class CreateAccountScreenTest : public QObject
{
    Q_OBJECT

    Fixture f;

    // Only valid between init and cleanup: stop resets f.ui, so calling this afterwards
    // dereferences null.
    UiTest::Harness &ui() { return *f.ui; }

    // Sets a field's text as if typed (also characters keys cannot type).
    void setText(const QString &field, const QString &text)
    {
        // A field's input item is found by the field name plus "Input". A failing QVERIFY returns
        // from this helper only, so the test is marked failed but the caller keeps running.
        QQuickItem *input = ui().get(field + "Input");
        QVERIFY(input);
        input->setProperty("text", text);
    }

    // Values that pass every check the validation rows exercise: non-blank name and phone, one @
    // with a dot after it, and exactly six password characters.
    void fillValidForm()
    {
        setText("nameField", "Ann Lee");
        setText("phoneField", "01712345678");
        setText("emailField", "ann@example.com");
        setText("passwordField", "secret");
    }

private slots:
    void init()
    {
        // start(false) returns once the sign-in screen is shown, so the click below reaches a
        // loaded page.
        QVERIFY(f.start(false));
        ui().click("createAccountButton");
        QVERIFY(ui().waitForScreen("createAccountScreen"));
    }

    void cleanup() { f.stop(); }

    // Each row gives the four texts in field order and the error each field should show after
    // submitting. A null QVariant means the field must report no errorText.
    void validation_data()
    {
        QTest::addColumn<QStringList>("texts"); // name, phone, email, password
        QTest::addColumn<QVariantList>("errors");
        const QVariant none;
        QTest::newRow("all empty") << QStringList{"", "", "", ""}
                                   << QVariantList{"Enter your name", "Enter your phone number",
                                          "Enter your email address", "Password must be at least 6 characters"};
        // Name, phone and email are trimmed before the emptiness check. The six-blank password
        // still passes because its length is counted as typed.
        QTest::newRow("blanks only") << QStringList{"  ", " \t", "   ",
            "      "} << QVariantList{"Enter your name", "Enter your phone number", "Enter your email address", none};
        // The phone is only checked for being non-empty, so letters pass.
        QTest::newRow("phone of letters passes, short password") << QStringList{"Ann", "call me", "ann@example.com",
            "12345"} << QVariantList{none, none, none, "Password must be at least 6 characters"};
        QTest::newRow("blank inside the address") << QStringList{"Ann", "017", "ann lee@example.com", "123456"}
                                                  << QVariantList{none, none, "Enter a valid email address", none};
        QTest::newRow("second @") << QStringList{"Ann", "017", "ann@x@example.com", "123456"}
                                  << QVariantList{none, none, "Enter a valid email address", none};
        QTest::newRow("no dot after @") << QStringList{"Ann", "017", "ann.lee@example", "123456"}
                                        << QVariantList{none, none, "Enter a valid email address", none};
        // The emoji takes two UTF-16 code units, so "abc" plus it is five units, one short of the
        // minimum.
        QTest::newRow("five units with a character outside the BMP")
            << QStringList{"Ann", "017", "ann@example.com", QStringLiteral("abc\U0001F600")}
            << QVariantList{none, none, none, "Password must be at least 6 characters"};
    }

    void validation()
    {
        QFETCH(QStringList, texts);
        QFETCH(QVariantList, errors);
        const QStringList fields{"nameField", "phoneField", "emailField", "passwordField"};
        // texts and fields are matched by index, so every row must list exactly four texts.
        for (int i = 0; i < fields.size(); ++i)
            setText(fields[i], texts[i]);
        // Nothing is checked while typing.
        for (const QString &field : fields)
            QVERIFY(f.errorOf(field).isNull());

        // The errors appear only now: typing set none, as checked just above.
        ui().click("registerButton");
        for (int i = 0; i < fields.size(); ++i) {
            QCOMPARE(f.errorOf(fields[i]), errors[i]);
            QCOMPARE(ui().isShown(fields[i] + "Error"), !errors[i].isNull());
        }
        // The short wait gives any wrongly started request time to reach the loopback server
        // before the count is read.
        QTest::qWait(50);
        QCOMPARE(f.server->requestCount(), 0);
        QVERIFY(ui().isEnabled("registerButton"));
        QVERIFY(!ui().isShown("busyIndicator"));
    }

    // voucherMember is the exact JSON fragment expected in the body, trailing comma included. It
    // is empty when a blank voucher must leave the member out altogether.
    void sendsTrimmedValuesAndVoucherInCapitals_data()
    {
        QTest::addColumn<QString>("voucher");
        QTest::addColumn<QByteArray>("voucherMember");
        QTest::newRow("no voucher") << "" << QByteArray();
        QTest::newRow("voucher of blanks") << "   " << QByteArray();
        // The voucher is trimmed and upper-cased; its dashes and inner blanks are passed through
        // unchanged.
        QTest::newRow("lower case with blanks around")
            << " abcd-efgh-ijkl-mnop " << QByteArray(R"("voucher_code":"ABCD-EFGH-IJKL-MNOP",)");
        QTest::newRow("no dashes are added") << "abcd efgh" << QByteArray(R"("voucher_code":"ABCD EFGH",)");
    }

    void sendsTrimmedValuesAndVoucherInCapitals()
    {
        QFETCH(QString, voucher);
        QFETCH(QByteArray, voucherMember);
        // A 422 refusal keeps the flow on this form, so both the sent body and what stays on
        // screen can be checked. The field error in the reply becomes the error box text.
        f.server->setResponse("POST", "/api/register",
            ScriptedResponse::json(422, R"({"errors":{"email":["The email has already been taken."]}})"));
        ui().typeInto("voucherFieldInput", voucher);
        ui().typeInto("nameFieldInput", "  Ann Lee ");
        ui().typeInto("phoneFieldInput", " 01712345678 ");
        ui().typeInto("emailFieldInput", "  ann@example.com ");
        // The password keeps its surrounding blanks in the body, while the other fields are sent
        // trimmed.
        ui().typeInto("passwordFieldInput", " pass word ");
        ui().click("registerButton");

        QVERIFY(waitUntil([&] { return ui().isShown("errorBox"); }));
        QCOMPARE(f.server->requestCount(), 1);
        QCOMPARE(f.server->lastRequest().path, QByteArray("/api/register"));
        // The body is compared byte for byte, so member order counts: name, phone, email,
        // password, the optional voucher, then device_name.
        QCOMPARE(f.server->lastRequest().body,
            R"({"name":"Ann Lee","phone":"01712345678","email":"ann@example.com","password":" pass word ",)"
                + voucherMember + R"("device_name":"macos-app"})");
        // A refusal keeps everything as typed and the form usable again.
        QCOMPARE(ui().textOf("errorText"), QStringLiteral("The email has already been taken."));
        QCOMPARE(ui().textOf("voucherFieldInput"), voucher);
        QCOMPARE(ui().textOf("passwordFieldInput"), QStringLiteral(" pass word "));
        QVERIFY(ui().isEnabled("registerButton"));
        QCOMPARE(ui().currentScreenName(), QStringLiteral("createAccountScreen"));
    }

    void showsSessionErrorUntilNextAttempt()
    {
        // A failed sign-in leaves its message in the session...
        ui().goBack();
        QVERIFY(ui().waitForScreen("loginScreen"));
        f.server->setResponse("POST", "/api/login",
            ScriptedResponse::json(422, R"({"message":"These credentials do not match our records."})"));
        ui().typeInto("identifierFieldInput", "ann");
        ui().typeInto("passwordFieldInput", "wrong");
        ui().click("logInButton");
        QVERIFY(waitUntil([&] { return ui().isShown("errorBox"); }));

        // ...which this screen shows as soon as it opens.
        ui().click("createAccountButton");
        QVERIFY(ui().waitForScreen("createAccountScreen"));
        QVERIFY(ui().isShown("errorBox"));
        QCOMPARE(ui().textOf("errorText"), QStringLiteral("These credentials do not match our records."));

        // The 1.5 s delay holds the request open so the busy-state checks below run before the
        // reply arrives.
        auto refusal = ScriptedResponse::json(422, R"({"message":"The phone has already been taken."})");
        refusal.delay = 1500ms;
        f.server->enqueue("POST", "/api/register", refusal);
        fillValidForm();
        ui().click("registerButton");
        // The box goes when the attempt starts; the form is busy; the eye
        // button and the back action still work.
        QVERIFY(!ui().isShown("errorBox"));
        // While busy, only the register button is disabled; the eye toggle and the back action
        // stay usable.
        QVERIFY(!ui().isEnabled("registerButton"));
        QVERIFY(ui().isShown("busyIndicator"));
        ui().click("passwordFieldEye");
        QCOMPARE(ui().get("passwordFieldInput")->property("echoMode").toInt(), 0); // TextInput.Normal
        QVERIFY(ui().isEnabled("backButton"));

        QVERIFY(waitUntil([&] { return ui().isShown("errorBox"); }));
        QCOMPARE(ui().textOf("errorText"), QStringLiteral("The phone has already been taken."));
        QVERIFY(ui().isEnabled("registerButton"));
        QVERIFY(!ui().isShown("busyIndicator"));

        // The sign-in screen shows the same one message.
        ui().goBack();
        QVERIFY(ui().waitForScreen("loginScreen"));
        // Both screens read the one session errorMessage, so the newer refusal has replaced the
        // sign-in failure there as well.
        QCOMPARE(ui().textOf("errorText"), QStringLiteral("The phone has already been taken."));
    }

    void successShowsHomeWithServers()
    {
        f.server->setResponse("POST", "/api/register", ScriptedResponse::json(200, registered));
        fillValidForm();
        ui().click("registerButton");
        QVERIFY(ui().waitForScreen("homeScreen"));
        // A depth of 1 means home replaced the sign-in and create-account pages rather than being
        // pushed on top of them.
        QCOMPARE(ui().stackDepth(), 1);
        QCOMPARE(f.serverCount(), 1);
        // start(false) stored no token, so this value can only come from the registration reply.
        QCOMPARE(f.store->value("auth_token"), std::optional<QString>("t2"));
    }

    void closedWhileRegistering_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("success") << true;
        QTest::newRow("refusal") << false;
    }

    void closedWhileRegistering()
    {
        QFETCH(bool, succeeds);
        auto answer = succeeds ? ScriptedResponse::json(200, registered)
                               : ScriptedResponse::json(422, R"({"message":"The email has already been taken."})");
        answer.delay = 1500ms;
        f.server->enqueue("POST", "/api/register", answer);
        fillValidForm();
        ui().click("registerButton");
        // Waiting for the request to arrive makes sure it is in flight before the page closes, so
        // its outcome lands after the page is gone.
        QVERIFY(f.server->waitForRequests(1));
        ui().goBack();
        QVERIFY(ui().waitForScreen("loginScreen"));

        // The session still takes the outcome; the gate follows it.
        if (succeeds) {
            QVERIFY(ui().waitForScreen("homeScreen"));
            QVERIFY(waitUntil([&] { return f.serverCount() == 1; }));
        } else {
            QVERIFY(waitUntil([&] { return ui().isShown("errorBox"); }));
            QCOMPARE(ui().textOf("errorText"), QStringLiteral("The email has already been taken."));
        }
        // Either way one page remains: home after success, sign-in after a refusal.
        QCOMPARE(ui().stackDepth(), 1);
    }

    void enterInAnyFieldDoesNotRegister()
    {
        fillValidForm();
        // Return and Enter are pressed in each of the five inputs; none of them may submit the
        // form.
        for (const char *field :
            {"voucherFieldInput", "nameFieldInput", "phoneFieldInput", "emailFieldInput", "passwordFieldInput"}) {
            ui().get(field)->forceActiveFocus();
            ui().pressKey(Qt::Key_Return);
            ui().pressKey(Qt::Key_Enter);
        }
        // The wait gives a wrongly started request time to arrive. The null name error shows that
        // validation did not run either.
        QTest::qWait(100);
        QCOMPARE(f.server->requestCount(), 0);
        QVERIFY(f.errorOf("nameField").isNull());
    }

    void voucherFieldAsksForCapitalsAndLinkOpensResellerPage()
    {
        const int hints = ui().get("voucherFieldInput")->property("inputMethodHints").toInt();
        // inputMethodHints is a bit mask, so only the uppercase bit is tested.
        QVERIFY(hints & Qt::ImhUppercaseOnly);
        ui().click("findVoucherLink");
        // The harness's opener records URLs instead of launching them. Comparing the whole list
        // proves exactly one page was opened.
        QCOMPARE(ui().urlOpener().opened, QList<QUrl>{QUrl("https://web.tavrovpn.test/find-a-reseller")});
        QCOMPARE(ui().currentScreenName(), QStringLiteral("createAccountScreen"));
    }
};

QTEST_MAIN(CreateAccountScreenTest)
#include "tst_create_account_screen.moc"
