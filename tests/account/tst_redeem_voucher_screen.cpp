// The redeem-voucher screen in a real offscreen window against a backend on
// loopback: validation, the code sent, the confirmation over the home
// screen, failures and closing the page while a request runs.
#include "account_fixture.h"

using namespace AccountTest;
using namespace std::chrono_literals;

namespace {

// Differs from the signed-in customer only in package_name, so a success shows up as the package
// changing.
const QByteArray redeemed = R"({"customer":)" + customerJson({{"package_name", "Premium"}}) + "}";

// Reads the session's customer as a map keyed packageName. A null customer gives an empty string.
QString packageName(const QVariant &customer)
{
    return customer.toMap().value("packageName").toString();
}

} // namespace

class RedeemVoucherScreenTest : public QObject
{
    Q_OBJECT

    Fixture f;

    UiTest::Harness &ui() { return *f.ui; }

private slots:
    void init()
    {
        QVERIFY(f.start(true));
        QVERIFY(f.open("RedeemVoucherScreen"));
        // Drops the /api/me and /api/servers requests made by start, so the request counts below
        // begin at zero.
        f.server->clearRequests();
    }

    void cleanup() { f.stop(); }

    void emptyCodeIsRefused_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << "   ";
    }

    void emptyCodeIsRefused()
    {
        QFETCH(QString, code);
        ui().typeInto("voucherFieldInput", code);
        // Typing alone sets no error; the check runs only on activate.
        QVERIFY(f.errorOf("voucherField").isNull());
        ui().click("activateButton");
        QCOMPARE(f.errorOf("voucherField"), QVariant("Enter your voucher code"));
        QVERIFY(ui().isShown("voucherFieldError"));
        QTest::qWait(50);
        // The wait gives a wrongly started request time to arrive before the count is read.
        QCOMPARE(f.server->requestCount(), 0);
        QVERIFY(ui().isEnabled("activateButton"));
    }

    void codeIsTrimmedAndCapitalised_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("small letters, blanks around")
            << "  abcd-efgh-ijkl-mnop " << QByteArray(R"({"code":"ABCD-EFGH-IJKL-MNOP"})");
        QTest::newRow("no dashes added") << "abcdefgh1234" << QByteArray(R"({"code":"ABCDEFGH1234"})");
        // Only the ends are trimmed; the blank inside the code is kept.
        QTest::newRow("inner blanks kept") << " ab cd " << QByteArray(R"({"code":"AB CD"})");
    }

    void codeIsTrimmedAndCapitalised()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, body);
        f.server->setResponse("POST", "/api/vouchers/redeem",
            ScriptedResponse::json(422, R"({"message":"This voucher code is invalid."})"));
        ui().typeInto("voucherFieldInput", typed);
        ui().click("activateButton");
        QVERIFY(waitUntil([&] { return ui().isShown("errorBox"); }));
        QCOMPARE(f.server->requestCount(), 1);
        QCOMPARE(f.server->lastRequest().body, body);
        // A refusal keeps the code as typed and the form usable again.
        QCOMPARE(ui().textOf("errorText"), QStringLiteral("This voucher code is invalid."));
        QCOMPARE(ui().textOf("voucherFieldInput"), typed);
        QVERIFY(ui().isEnabled("activateButton"));
        QCOMPARE(ui().currentScreenName(), QStringLiteral("redeemVoucherScreen"));
    }

    void successConfirmsOverHomeScreen()
    {
        auto answer = ScriptedResponse::json(200, redeemed);
        // A 500 ms delay keeps the busy state up long enough to check the button and spinner and
        // to click the link.
        answer.delay = 500ms;
        f.server->enqueue("POST", "/api/vouchers/redeem", answer);
        ui().typeInto("voucherFieldInput", "abcd-efgh");
        ui().click("activateButton");
        QVERIFY(!ui().isEnabled("activateButton"));
        QVERIFY(ui().isShown("busyIndicator"));
        // The link stays usable while busy.
        ui().click("findVoucherLink");
        QCOMPARE(ui().urlOpener().opened.size(), 1);

        QVERIFY(ui().waitForScreen("homeScreen"));
        // Depth 1 means the redeem page was closed, leaving only home.
        QCOMPARE(ui().stackDepth(), 1);
        // The bar belongs to the window: it is still up after the page closed.
        QVERIFY(f.messageBarShown());
        QCOMPARE(f.messageBarText(), QStringLiteral("Voucher activated! Your plan is now active."));
        QCOMPARE(packageName(f.customer()), QStringLiteral("Premium"));
        // A successful redeem leaves no session error.
        QVERIFY(f.errorMessage().isNull());
        // ...and goes by itself after its few seconds.
        QVERIFY(waitUntil([&] { return !f.messageBarShown(); }));
    }

    void failureStaysAndReopeningKeepsTheMessage()
    {
        f.server->setResponse("POST", "/api/vouchers/redeem",
            ScriptedResponse::json(422, R"({"message":"This voucher has already been used."})"));
        ui().typeInto("voucherFieldInput", "used-code");
        ui().click("activateButton");
        QVERIFY(waitUntil([&] { return ui().isShown("errorBox"); }));
        QVERIFY(!f.messageBarShown());

        ui().goBack();
        QVERIFY(ui().waitForScreen("homeScreen"));
        QVERIFY(f.open("RedeemVoucherScreen"));
        // The reopened page starts with an empty field, but the error lives in the session, so it
        // is still shown.
        QCOMPARE(ui().textOf("voucherFieldInput"), QString());
        QVERIFY(ui().isShown("errorBox"));
        QCOMPARE(ui().textOf("errorText"), QStringLiteral("This voucher has already been used."));

        // The next attempt clears it as soon as it starts.
        auto held = ScriptedResponse::json(422, R"({"message":"Still used."})");
        held.delay = 1000ms;
        f.server->enqueue("POST", "/api/vouchers/redeem", held);
        ui().typeInto("voucherFieldInput", "other");
        ui().click("activateButton");
        // This runs right after the click, while the reply is held for 1 s, so the box being gone
        // shows that the attempt cleared it.
        QVERIFY(!ui().isShown("errorBox"));
        QVERIFY(waitUntil([&] { return ui().isShown("errorBox"); }));
        QCOMPARE(ui().textOf("errorText"), QStringLiteral("Still used."));
    }

    void closedWhileRedeeming_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("success") << true;
        QTest::newRow("refusal") << false;
    }

    void closedWhileRedeeming()
    {
        QFETCH(bool, succeeds);
        auto answer = succeeds ? ScriptedResponse::json(200, redeemed)
                               : ScriptedResponse::json(422, R"({"message":"This voucher code is invalid."})");
        answer.delay = 1500ms;
        f.server->enqueue("POST", "/api/vouchers/redeem", answer);
        ui().typeInto("voucherFieldInput", "abcd");
        ui().click("activateButton");
        QVERIFY(f.server->waitForRequests(1));
        ui().goBack();
        QVERIFY(ui().waitForScreen("homeScreen"));
        // A page opened meanwhile must not be closed by the finished request.
        QVERIFY(f.open("ProfileScreen"));

        // The session still takes the outcome; nothing is shown or closed.
        if (succeeds)
            QVERIFY(waitUntil([&] { return packageName(f.customer()) == QLatin1String("Premium"); }));
        else
            QVERIFY(waitUntil([&] { return !f.errorMessage().isNull(); }));
        // The wait gives a wrongly shown bar or a stray page close time to happen before the
        // checks.
        QTest::qWait(100);
        QVERIFY(!f.messageBarShown());
        // Home plus the profile page: the finished request neither popped a page nor showed a
        // confirmation.
        QCOMPARE(ui().stackDepth(), 2);
        QCOMPARE(ui().currentScreenName(), QStringLiteral("profileScreen"));
    }

    void enterDoesNotRedeem()
    {
        ui().typeInto("voucherFieldInput", "abcd");
        ui().pressKey(Qt::Key_Return);
        ui().pressKey(Qt::Key_Enter);
        QTest::qWait(100);
        QCOMPARE(f.server->requestCount(), 0);
        // Neither key sent a request, and the null error shows that validation did not run either.
        QVERIFY(f.errorOf("voucherField").isNull());
    }

    void fieldAsksForCapitalsAndLinkOpensResellerPage()
    {
        // inputMethodHints is a bit mask, so only the uppercase bit is tested.
        QVERIFY(ui().get("voucherFieldInput")->property("inputMethodHints").toInt() & Qt::ImhUppercaseOnly);
        ui().click("findVoucherLink");
        QCOMPARE(ui().urlOpener().opened, QList<QUrl>{QUrl("https://web.tavrovpn.test/find-a-reseller")});
    }
};

QTEST_MAIN(RedeemVoucherScreenTest)
#include "tst_redeem_voucher_screen.moc"
