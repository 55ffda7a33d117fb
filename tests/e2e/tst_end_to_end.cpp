// The real app against the real development backend, driven the way a
// customer drives it: the QML pages in an offscreen window, the app's backend
// client over loopback HTTP to tavrovpn-devserver started as a process, the
// token in the real Secret Service (the test runs inside its own keyring),
// and the tunnel through the real tunnel service and privileged scripts, run
// by real bash under the tunnel tests' fake osascript and fake wg-quick.
//
// Each test function gets a fresh backend (in memory, with its own demo
// account and vouchers, read from its console like a developer does) and
// leaves the keyring empty.
#include "devserver_process.h"

#include "await_task.h"
#include "plugins/keychain_secure_store.h"
#include "services/auth_storage.h"
#include "services/client_factory.h"
#include "services/vpn_tunnel_service.h"
#include "ui_harness.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using TestSupport::waitUntil;

namespace {

// Generous: the backend hashes passwords with Argon2 and the machine may be
// busy with a build.
constexpr std::chrono::milliseconds patience = 120s;
constexpr std::chrono::milliseconds requestLimit = 60s;

const QString credentialsRefused = QStringLiteral("These credentials do not match our records.");

QString fakes()
{
    return QStringLiteral(TAVRO_TUNNEL_FAKES);
}

struct Voucher
{
    QString code;
    QString packageName;
};

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevServerProcess> backend;
    std::unique_ptr<UiTest::Harness> ui;
    QString demoEmail;
    QString demoPhone;
    QString demoPassword;
    QList<Voucher> vouchers;
    QTemporaryDir scratch;
    QByteArray originalPath;

    // The app started as the host starts it, over the real Secret Service
    // (a new store object each time: what survives is what the keyring kept).
    void startApp()
    {
        ui = std::make_unique<UiTest::Harness>(QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(backend->port())),
            std::make_shared<KeychainSecureStore>(), requestLimit);
    }

    bool waitForScreen(const QString &name) { return ui->waitForScreen(name, patience); }


    // The text in the error box of the screen shown, once the box is shown.
    QString shownError()
    {
        if (!waitUntil([&] { return ui->isShown(QStringLiteral("errorText")); }, patience))
            return QStringLiteral("(no error shown)");
        return ui->textOf(QStringLiteral("errorText"));
    }

    // Waits for the window's message bar to show the text. Watched from the
    // moment of the click: the bar stays up only for a few seconds.
    bool showsMessage(const QString &text)
    {
        return waitUntil(
            [&] {
                auto *bar = UiTest::Harness::findBelow(ui->root(), QStringLiteral("messageBar"));
                auto *label = UiTest::Harness::findBelow(ui->root(), QStringLiteral("messageBarText"));
                return bar && bar->isVisible() && label && label->property("text").toString() == text;
            },
            patience);
    }

    // The status a request line on the backend's console ends with, for the
    // next such line.
    QString loggedStatus(const QString &method, const QString &path)
    {
        return backend->waitForLine(
            QRegularExpression(QStringLiteral("^%1 %2 (\\d+)$").arg(method, QRegularExpression::escape(path))));
    }

    // Sets up an account directly at the backend (not what is under test).
    bool createAccount(const QString &email, const QString &phone, const QString &password, const QString &voucher = {})
    {
        Json body{{"name", "Test Customer"}, {"phone", phone.toStdString()}, {"email", email.toStdString()},
            {"password", password.toStdString()}, {"device_name", "e2e setup"}};
        if (!voucher.isEmpty())
            body["voucher_code"] = voucher.toStdString();
        const Reply reply = backend->call("POST", "/register", body);
        if (reply.status != 201)
            qWarning("register %s: %d %s", qPrintable(email), reply.status, reply.body.dump().c_str());
        return reply.status == 201;
    }

    // From the sign-in screen to home; false (with the reason) when home
    // does not come.
    bool signIn(const QString &identifier, const QString &password)
    {
        if (!waitForScreen(QStringLiteral("loginScreen")))
            return false;
        ui->replaceText(QStringLiteral("identifierFieldInput"), identifier);
        ui->replaceText(QStringLiteral("passwordFieldInput"), password);
        ui->click(QStringLiteral("logInButton"));
        if (waitForScreen(QStringLiteral("homeScreen")))
            return true;
        qWarning("sign-in did not lead home: on %s, error box: %s", qPrintable(ui->currentScreenName()),
            qPrintable(ui->isShown(QStringLiteral("errorText")) ? ui->textOf(QStringLiteral("errorText")) : QString()));
        return false;
    }

    // Home with the backend's server list in the drop-down. Fails the test
    // (the caller checks QTest::currentTestFailed()).
    void verifyHomeWithServers()
    {
        QVERIFY(waitUntil([&] { return ui->isShown(QStringLiteral("serverList")); }, patience));
        QCOMPARE(ui->get(QStringLiteral("serverList"))->property("count").toInt(), 4);
        QCOMPARE(ui->textOf(QStringLiteral("serverListText")),
            QStringLiteral("\U0001F1E9\U0001F1EA Frankfurt #1 \u2014 Frankfurt, Germany"));
        QCOMPARE(ui->textOf(QStringLiteral("statusLabel")), QStringLiteral("Not Connected"));
    }

    bool tokenStored()
    {
        KeychainSecureStore store;
        return TestSupport::await(store.read(QString::fromLatin1(AuthStorage::tokenKey)), patience).has_value();
    }

    // Connects to the first server and disconnects again from the disc,
    // through the real tunnel service and scripts.
    void connectAndDisconnect()
    {
        ui->click(QStringLiteral("powerDisc"));
        QVERIFY(waitUntil(
            [&] {
                return ui->textOf(QStringLiteral("statusLabel")) == QStringLiteral("Connected")
                    || ui->isShown(QStringLiteral("connectionErrorBox"));
            },
            patience));
        QVERIFY2(
            !ui->isShown(QStringLiteral("connectionErrorBox")), qPrintable(ui->textOf(QStringLiteral("errorText"))));
        QCOMPARE(ui->textOf(QStringLiteral("statusLabel")), QStringLiteral("Connected"));
        QVERIFY(!ui->isEnabled(QStringLiteral("serverList")));
        QCOMPARE(loggedStatus("POST", "/api/servers/1/peer"), QStringLiteral("200"));

        // The backend's configuration is on disk for wg-quick, owner only.
        const QString conf
            = scratch.filePath(QStringLiteral("home/Library/Application Support/TavroVPN/tavrovpn.conf"));
        QFile file(conf);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(text.startsWith("[Interface]\nPrivateKey = ") && text.contains("\nEndpoint = 127.0.0.1:51820\n"),
            text.constData());
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(conf).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));

        // Each script runs in namespaces of its own: the tunnel that is up
        // has to be there again for the disconnect script to find.
        qputenv("TAVRO_FAKE_SETUP", "mkdir -p /run/wireguard; echo utun5 >/run/wireguard/tavrovpn.name");
        ui->click(QStringLiteral("powerDisc"));
        QVERIFY(waitUntil(
            [&] {
                return ui->textOf(QStringLiteral("statusLabel")) == QStringLiteral("Not Connected")
                    || ui->isShown(QStringLiteral("connectionErrorBox"));
            },
            patience));
        QVERIFY2(
            !ui->isShown(QStringLiteral("connectionErrorBox")), qPrintable(ui->textOf(QStringLiteral("errorText"))));
        QVERIFY(ui->isEnabled(QStringLiteral("serverList")));
        QCOMPARE(loggedStatus("DELETE", "/api/servers/1/peer"), QStringLiteral("200"));
        qunsetenv("TAVRO_FAKE_SETUP");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(scratch.isValid());
        originalPath = qgetenv("PATH");
        // The privileged scripts run through the fake osascript, found first
        // on the PATH; the fake wg-quick stands at the tool path.
        qputenv("PATH", QFile::encodeName(fakes() + QStringLiteral("/osascript-bin:")) + originalPath);
        qputenv("TAVRO_FAKE_LOG", QFile::encodeName(scratch.filePath(QStringLiteral("fakes.log"))));
        VpnTunnelService::Environment environment;
        environment.wgQuickCandidates = {fakes() + QStringLiteral("/wg-quick")};
        environment.bashCandidates = {QStringLiteral("/usr/bin/bash"), QStringLiteral("/bin/bash")};
        environment.home = scratch.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(*environment.home));
        ClientFactory::setTunnelServiceFactory(
            [environment] { return std::make_shared<VpnTunnelService>(environment); });
    }

    void cleanupTestCase()
    {
        ClientFactory::setTunnelServiceFactory(nullptr);
        qputenv("PATH", originalPath);
        qunsetenv("TAVRO_FAKE_LOG");
    }

    void init()
    {
        backend = std::make_unique<DevServerProcess>(QStringList{QStringLiteral("--in-memory")});
        QVERIFY(backend->started());
        // What the backend prints for the developer, before "Listening on".
        const QString console = backend->output();
        demoEmail = QRegularExpression(QStringLiteral("^  Email: +(\\S+)$"), QRegularExpression::MultilineOption)
                        .match(console)
                        .captured(1);
        demoPhone = QRegularExpression(QStringLiteral("^  Phone: +(\\S+)$"), QRegularExpression::MultilineOption)
                        .match(console)
                        .captured(1);
        demoPassword = QRegularExpression(QStringLiteral("^  Password: +(\\S+)$"), QRegularExpression::MultilineOption)
                           .match(console)
                           .captured(1);
        vouchers.clear();
        auto found = QRegularExpression(
            QStringLiteral("^  Voucher (\\S+)  \\((.+), \\d+ days\\)$"), QRegularExpression::MultilineOption)
                         .globalMatch(console);
        while (found.hasNext()) {
            const auto match = found.next();
            vouchers.append({match.captured(1), match.captured(2)});
        }
        QVERIFY2(!demoEmail.isEmpty() && !demoPhone.isEmpty() && !demoPassword.isEmpty() && vouchers.size() >= 3,
            qPrintable(console));
        QVERIFY2(!tokenStored(), "a token was left in the keyring");
    }

    void cleanup()
    {
        ui.reset();
        KeychainSecureStore store;
        TestSupport::await(store.remove(QString::fromLatin1(AuthStorage::tokenKey)), patience);
        backend.reset();
        qunsetenv("TAVRO_FAKE_SETUP");
    }

    // Create an account with a voucher, connect, disconnect, see the profile,
    // sign out; started again, the app asks for sign-in.
    void registerConnectAndSignOut()
    {
        const Voucher voucher = vouchers.at(0);
        startApp();
        QVERIFY(waitForScreen(QStringLiteral("loginScreen")));
        ui->click(QStringLiteral("createAccountButton"));
        QVERIFY(waitForScreen(QStringLiteral("createAccountScreen")));
        ui->typeInto(QStringLiteral("voucherFieldInput"), voucher.code);
        ui->typeInto(QStringLiteral("nameFieldInput"), QStringLiteral("Nora Quist"));
        ui->typeInto(QStringLiteral("phoneFieldInput"), QStringLiteral("+1 555 0123"));
        ui->typeInto(QStringLiteral("emailFieldInput"), QStringLiteral("nora@example.com"));
        ui->typeInto(QStringLiteral("passwordFieldInput"), QStringLiteral("nora-secret"));
        ui->click(QStringLiteral("registerButton"));
        QVERIFY2(waitForScreen(QStringLiteral("homeScreen")), qPrintable(ui->currentScreenName()));
        QCOMPARE(ui->stackDepth(), 1);
        QCOMPARE(loggedStatus("POST", "/api/register"), QStringLiteral("201"));

        // The voucher activated the plan: no banner, the first server chosen.
        verifyHomeWithServers();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!ui->isShown(QStringLiteral("planBanner")));
        QVERIFY(ui->isEnabled(QStringLiteral("powerDisc")));

        if (geteuid() == 0) {
            connectAndDisconnect();
            if (QTest::currentTestFailed())
                return;
        } else {
            qWarning("not root: connect and disconnect left out (the privileged scripts run in namespaces)");
        }

        // The profile shows the new account with the voucher's package.
        ui->click(QStringLiteral("profileButton"));
        QVERIFY(waitForScreen(QStringLiteral("profileScreen")));
        QCOMPARE(ui->textOf(QStringLiteral("nameValue")), QStringLiteral("Nora Quist"));
        QCOMPARE(ui->textOf(QStringLiteral("phoneValue")), QStringLiteral("+1 555 0123"));
        QCOMPARE(ui->textOf(QStringLiteral("emailValue")), QStringLiteral("nora@example.com"));
        QCOMPARE(ui->textOf(QStringLiteral("packageValue")), voucher.packageName);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"))
                    .match(ui->textOf(QStringLiteral("expiryDateValue")))
                    .hasMatch());
        QVERIFY(tokenStored());

        ui->click(QStringLiteral("signOutButton"));
        QVERIFY(waitForScreen(QStringLiteral("loginScreen")));
        QCOMPARE(ui->stackDepth(), 1);
        // The keyboard is back in the first field, as at start.
        QVERIFY(waitUntil([&] { return ui->view().activeFocusItem() == ui->get(QStringLiteral("identifierFieldInput")); },
            patience));
        QCOMPARE(loggedStatus("POST", "/api/logout"), QStringLiteral("200"));
        QVERIFY(!tokenStored());

        ui.reset();
        startApp();
        QVERIFY(waitForScreen(QStringLiteral("loginScreen")));
    }

    // Signed in once, the app started again goes straight to home with the
    // token the Secret Service kept.
    void startAgainWithStoredToken()
    {
        startApp();
        QVERIFY(signIn(demoEmail, demoPassword));
        QCOMPARE(loggedStatus("POST", "/api/login"), QStringLiteral("200"));
        verifyHomeWithServers();
        if (QTest::currentTestFailed())
            return;

        ui.reset();
        const qsizetype mark = backend->output().size();
        startApp();
        QVERIFY(waitForScreen(QStringLiteral("homeScreen")));
        QCOMPARE(loggedStatus("GET", "/api/me"), QStringLiteral("200"));
        verifyHomeWithServers();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!backend->output().mid(mark).contains(QStringLiteral("/api/login")));

        ui->click(QStringLiteral("profileButton"));
        QVERIFY(waitForScreen(QStringLiteral("profileScreen")));
        QCOMPARE(ui->textOf(QStringLiteral("emailValue")), demoEmail);
    }

    // A refused sign-in shows the backend's own words and keeps the form.
    void signInRefused_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("password");
        QTest::newRow("wrong password for the e-mail address") << QString() << QStringLiteral("not-the-password");
        QTest::newRow("wrong password for the phone number")
            << QStringLiteral("phone") << QStringLiteral("not-the-password");
        QTest::newRow("no such account") << QStringLiteral("nobody@example.com") << QStringLiteral("whatever-1");
    }
    void signInRefused()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, password);
        if (identifier.isEmpty())
            identifier = demoEmail;
        else if (identifier == QStringLiteral("phone"))
            identifier = demoPhone;
        startApp();
        QVERIFY(waitForScreen(QStringLiteral("loginScreen")));
        ui->typeInto(QStringLiteral("identifierFieldInput"), identifier);
        ui->typeInto(QStringLiteral("passwordFieldInput"), password);
        ui->click(QStringLiteral("logInButton"));
        QCOMPARE(shownError(), credentialsRefused);
        QCOMPARE(loggedStatus("POST", "/api/login"), QStringLiteral("422"));
        QCOMPARE(ui->currentScreenName(), QStringLiteral("loginScreen"));
        QVERIFY(waitUntil([&] { return ui->isEnabled(QStringLiteral("logInButton")); }, patience));
        QCOMPARE(ui->textOf(QStringLiteral("identifierFieldInput")), identifier);
        QVERIFY(!tokenStored());
    }

    // Forgot password: the code the backend printed, a wrong code refused in
    // the backend's words, the reset, then only the new password signs in.
    void resetForgottenPassword()
    {
        const QString email = QStringLiteral("olaf@example.com");
        QVERIFY(createAccount(email, QStringLiteral("+1 555 0177"), QStringLiteral("old-secret")));
        startApp();
        QVERIFY(waitForScreen(QStringLiteral("loginScreen")));
        ui->click(QStringLiteral("forgotPasswordLink"));
        QVERIFY(waitForScreen(QStringLiteral("forgotPasswordScreen")));
        ui->typeInto(QStringLiteral("emailFieldInput"), email);
        ui->click(QStringLiteral("sendResetCodeButton"));
        QVERIFY(waitForScreen(QStringLiteral("resetPasswordScreen")));
        QCOMPARE(ui->textOf(QStringLiteral("introText")),
            QStringLiteral("We sent a 6-digit code to %1. Enter it below with your new password.").arg(email));

        const QString code = backend->waitForLine(QRegularExpression(
            QStringLiteral("^Password reset code for %1: (\\d{6})$").arg(QRegularExpression::escape(email))));
        QCOMPARE(code.size(), 6);

        const QString wrongCode = QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
        ui->typeInto(QStringLiteral("codeFieldInput"), wrongCode);
        ui->typeInto(QStringLiteral("newPasswordFieldInput"), QStringLiteral("new-secret"));
        ui->click(QStringLiteral("resetPasswordButton"));
        QCOMPARE(shownError(), QStringLiteral("This password reset code is invalid or has expired."));
        QCOMPARE(ui->currentScreenName(), QStringLiteral("resetPasswordScreen"));

        QVERIFY(waitUntil([&] { return ui->isEnabled(QStringLiteral("resetPasswordButton")); }, patience));
        ui->replaceText(QStringLiteral("codeFieldInput"), code);
        ui->click(QStringLiteral("resetPasswordButton"));
        QVERIFY(showsMessage(QStringLiteral("Password reset. Please log in with your new password.")));
        QVERIFY(waitForScreen(QStringLiteral("loginScreen")));
        QCOMPARE(ui->stackDepth(), 1);
        QVERIFY(!tokenStored());

        // The old password no longer works; the new one does.
        ui->typeInto(QStringLiteral("identifierFieldInput"), email);
        ui->typeInto(QStringLiteral("passwordFieldInput"), QStringLiteral("old-secret"));
        ui->click(QStringLiteral("logInButton"));
        QCOMPARE(shownError(), credentialsRefused);
        QVERIFY(waitUntil([&] { return ui->isEnabled(QStringLiteral("logInButton")); }, patience));
        QVERIFY(signIn(email, QStringLiteral("new-secret")));
        QVERIFY(tokenStored());
    }

    // A voucher someone already used is refused in the backend's words; an
    // unused one then activates the plan.
    void redeemUsedVoucher()
    {
        const Voucher used = vouchers.at(1);
        const Voucher fresh = vouchers.at(2);
        QVERIFY(createAccount(QStringLiteral("first@example.com"), QStringLiteral("+1 555 0188"),
            QStringLiteral("first-secret"), used.code));
        const QString email = QStringLiteral("petra@example.com");
        QVERIFY(createAccount(email, QStringLiteral("+1 555 0199"), QStringLiteral("petra-secret")));

        startApp();
        QVERIFY(signIn(email, QStringLiteral("petra-secret")));
        // No plan yet: the banner says so and offers the voucher screen.
        QVERIFY(waitUntil([&] { return ui->isShown(QStringLiteral("planBanner")); }, patience));
        QCOMPARE(ui->textOf(QStringLiteral("planBannerText")),
            QStringLiteral("Your account has no active plan yet. Redeem a voucher to start."));
        ui->click(QStringLiteral("redeemVoucherButton"));
        QVERIFY(waitForScreen(QStringLiteral("redeemVoucherScreen")));

        ui->typeInto(QStringLiteral("voucherFieldInput"), used.code);
        ui->click(QStringLiteral("activateButton"));
        QCOMPARE(shownError(), QStringLiteral("This voucher code has already been used."));
        QCOMPARE(loggedStatus("POST", "/api/vouchers/redeem"), QStringLiteral("422"));
        QCOMPARE(ui->currentScreenName(), QStringLiteral("redeemVoucherScreen"));
        QCOMPARE(ui->textOf(QStringLiteral("voucherFieldInput")), used.code);

        QVERIFY(waitUntil([&] { return ui->isEnabled(QStringLiteral("activateButton")); }, patience));
        ui->replaceText(QStringLiteral("voucherFieldInput"), fresh.code);
        ui->click(QStringLiteral("activateButton"));
        QVERIFY(showsMessage(QStringLiteral("Voucher activated! Your plan is now active.")));
        QVERIFY(waitForScreen(QStringLiteral("homeScreen")));
        QVERIFY(waitUntil([&] { return !ui->isShown(QStringLiteral("planBanner")); }, patience));
        QVERIFY(ui->isEnabled(QStringLiteral("powerDisc")));

        ui->click(QStringLiteral("profileButton"));
        QVERIFY(waitForScreen(QStringLiteral("profileScreen")));
        QCOMPARE(ui->textOf(QStringLiteral("packageValue")), fresh.packageName);
    }
};

QTEST_MAIN(EndToEndTest)
#include "tst_end_to_end.moc"
