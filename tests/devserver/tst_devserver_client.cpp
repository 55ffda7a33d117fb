// The app's own backend client against the development backend: every
// endpoint the app uses, read through the app's records and error decoding,
// so the two cannot drift apart.
#include "devserver_process.h"

#include "await_task.h"
#include "fake_secure_store.h"
#include "services/api_client.h"

#include <QTest>

using TestSupport::await;
using TestSupport::awaitFailure;

namespace {
// Must match the value passed with --demo-password.
const QString demoPassword = QStringLiteral("dev-only-pass");
// Used both as the client's time limit and as the limit for each await.
constexpr std::chrono::milliseconds bound{std::chrono::seconds(90)};
} // namespace

class DevServerClientTest : public QObject
{
    Q_OBJECT

private slots:
    void wholeProtocol();
};

void DevServerClientTest::wholeProtocol()
{
    DevServerProcess server({"--in-memory", "--quiet", "--demo-password", demoPassword});
    QVERIFY(server.started());
    const QString voucher
        = QRegularExpression(R"(Voucher (\S+) )").match(server.output()).captured(1); // printed before "Listening"
    QVERIFY(!voucher.isEmpty());

    auto store = std::make_shared<TestSupport::FakeSecureStore>();
    // The base URL ends in /api on the port the program reported.
    ApiClient api(AuthStorage(store), QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(server.port())), bound);
    auto message = [](const ApiException &e) { return e.message(); };

    // Signing in and the records.
    QCOMPARE(message(awaitFailure<ApiException>(api.login("demo@example.com", "wrong!"), bound)),
        QStringLiteral("These credentials do not match our records."));
    AuthResult demo = await(api.login("demo@example.com", demoPassword), bound);
    QVERIFY(!demo.token.isEmpty());
    QVERIFY(demo.customer.canConnect());
    // The demo account's plan is named "Premium".
    QCOMPARE(demo.customer.packageName(), std::optional<QString>(QStringLiteral("Premium")));

    // A new account without a voucher: no plan yet.
    QCOMPARE(message(awaitFailure<ApiException>(
                 api.registerAccount("New", "+15550500", "demo@example.com", "secret-1", std::nullopt), bound)),
        QStringLiteral("The email has already been taken."));
    // The same phone number is accepted here, which shows the rejected attempt above did not take
    // it.
    const AuthResult created
        = await(api.registerAccount("New", "+15550500", "new@example.com", "secret-1", std::nullopt), bound);
    QCOMPARE(created.customer.status(), QStringLiteral("pending"));
    QVERIFY(!created.customer.canConnect() && created.customer.needsVoucher());
    QVERIFY(!created.customer.expiryDate());

    // The store starts without a token, and later calls depend on the one placed here, so the new
    // account's token is stored before calling me().
    store->setValue(AuthStorage::tokenKey, created.token);
    // Customer records compare equal when me() decodes the same account.
    QCOMPARE(await(api.me(), bound), created.customer);
    const QList<VpnServer> servers = await(api.servers(), bound);
    QVERIFY(servers.size() >= 3);
    QVERIFY(servers.first().flag() && !servers.first().flag()->isEmpty());
    // The client turns the 403 into an ApiException carrying the same reason the customer record
    // gives.
    QCOMPARE(message(awaitFailure<ApiException>(api.getPeerConfig(servers.first().id()), bound)),
        *created.customer.connectBlockedReason());

    // Redeeming, connecting and disconnecting.
    const Customer active = await(api.redeemVoucher(voucher), bound);
    QVERIFY(active.canConnect() && !active.needsVoucher() && active.expiryDate());
    QCOMPARE(message(awaitFailure<ApiException>(api.redeemVoucher(voucher), bound)),
        QStringLiteral("This voucher code has already been used."));
    const QString config = await(api.getPeerConfig(servers.first().id()), bound);
    QVERIFY(config.startsWith(QStringLiteral("[Interface]\nPrivateKey = ")));
    await(api.revokePeer(servers.first().id()), bound);
    // An unknown server id gives a "Server not found." error.
    QCOMPARE(
        message(awaitFailure<ApiException>(api.getPeerConfig(999999), bound)), QStringLiteral("Server not found."));

    // Password recovery, then signing out.
    await(api.forgotPassword("new@example.com"), bound);
    // The reset code is read from the program's output, just as the app's user would receive it by
    // other means.
    const QString code
        = server.waitForLine(QRegularExpression(R"(^Password reset code for new@example\.com: (\d{6})$)"));
    // A code of letters is refused with this message.
    QCOMPARE(message(awaitFailure<ApiException>(api.resetPassword("new@example.com", "abcdef", "secret-2"), bound)),
        QStringLiteral("The code must be 6 digits."));
    await(api.resetPassword("new@example.com", code, "secret-2"), bound);
    // Signing in by phone number with the new password shows the reset worked.
    const AuthResult again = await(api.login("+15550500", "secret-2"), bound);
    // Logging out ends the token that is stored, so the fresh token is stored first.
    store->setValue(AuthStorage::tokenKey, again.token);
    await(api.logout(), bound);
    QCOMPARE(message(awaitFailure<ApiException>(api.me(), bound)), QStringLiteral("Unauthenticated."));
    QVERIFY(server.stop());
}

QTEST_GUILESS_MAIN(DevServerClientTest)
#include "tst_devserver_client.moc"
