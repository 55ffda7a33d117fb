// The diagnostics log holds no secret. The real app runs its flows the way a
// customer runs them (pages in an offscreen window, the real development
// backend over loopback, the token in the real Secret Service): a refused
// sign-in, sign-in, connect and disconnect, sign-out, registration with a
// voucher, and a password reset with a wrong and then the right code. The
// connect goes through the real tunnel service and privileged scripts under
// the tunnel tests' fake osascript and wg-quick when the test runs as root
// (as in CI), otherwise through a tunnel that only keeps the configuration it
// was given. Then every byte of every log file is searched for the tokens,
// the passwords, the reset codes, the voucher code, the private key and the
// configuration: none may be there. The log must also show the flows (so
// that an empty log cannot pass).
#include "devserver_process.h"

#include "await_task.h"
#include "platform/log_file.h"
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

#include <unistd.h>

using namespace std::chrono_literals;
using TestSupport::waitUntil;

namespace {

// Generous: the backend hashes passwords with Argon2 and the machine may be
// busy with a build.
constexpr std::chrono::milliseconds patience = 120s;
constexpr std::chrono::milliseconds requestLimit = 60s;

// Keeps every configuration it is given; brings nothing up (for a run
// without root, where the privileged scripts cannot run in namespaces).
class KeepingTunnel final : public VpnTunnel
{
public:
    QCoro::Task<> connect(QString configText) override
    {
        configs->append(configText);
        co_return;
    }
    QCoro::Task<> disconnect() override { co_return; }
    std::shared_ptr<QStringList> configs = std::make_shared<QStringList>();
};

struct Secret
{
    QString what;
    QString text;
};

} // namespace

class LogNoSecretsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir scratch;
    std::unique_ptr<LogFile> log;
    std::unique_ptr<DevServerProcess> backend;
    std::unique_ptr<UiTest::Harness> ui;
    std::shared_ptr<KeepingTunnel> keepingTunnel;
    QByteArray originalPath;
    QString demoEmail;
    QString demoPassword;
    QString voucher;
    QList<Secret> secrets;

    void remember(const QString &what, const QString &text)
    {
        QVERIFY2(!text.isEmpty(), qPrintable(what));
        secrets.append({what, text});
    }

    QString logFolder() const { return scratch.filePath(QStringLiteral("state/TavroVPN")); }

    void startApp()
    {
        ui = std::make_unique<UiTest::Harness>(QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(backend->port())),
            std::make_shared<KeychainSecureStore>(), requestLimit);
    }

    bool waitForScreen(const QString &name) { return ui->waitForScreen(name, patience); }


    bool errorShown()
    {
        return waitUntil([&] { return ui->isShown(QStringLiteral("errorText")); }, patience);
    }

    // The token the app stored, straight from the Secret Service.
    QString storedToken()
    {
        KeychainSecureStore store;
        return TestSupport::await(store.read(QString::fromLatin1(AuthStorage::tokenKey)), patience).value_or(QString());
    }

    void signIn(const QString &identifier, const QString &password)
    {
        QVERIFY(waitForScreen(QStringLiteral("loginScreen")));
        ui->replaceText(QStringLiteral("identifierFieldInput"), identifier);
        ui->replaceText(QStringLiteral("passwordFieldInput"), password);
        ui->click(QStringLiteral("logInButton"));
        QVERIFY(waitForScreen(QStringLiteral("homeScreen")));
    }

    void signOut()
    {
        ui->click(QStringLiteral("profileButton"));
        QVERIFY(waitForScreen(QStringLiteral("profileScreen")));
        ui->click(QStringLiteral("signOutButton"));
        QVERIFY(waitForScreen(QStringLiteral("loginScreen")));
        QVERIFY(waitUntil([&] { return storedToken().isEmpty(); }, patience));
    }

    bool showsStatus(const QString &status)
    {
        return waitUntil(
                   [&] {
                       return ui->textOf(QStringLiteral("statusLabel")) == status
                           || ui->isShown(QStringLiteral("connectionErrorBox"));
                   },
                   patience)
            && ui->textOf(QStringLiteral("statusLabel")) == status;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(scratch.isValid());
        log = std::make_unique<LogFile>(logFolder());
        QVERIFY2(log->isOpen(), qPrintable(log->openFailure()));

        backend = std::make_unique<DevServerProcess>(QStringList{QStringLiteral("--in-memory")});
        QVERIFY(backend->started());
        const QString console = backend->output();
        const auto line = [&](const QString &pattern) {
            return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(console).captured(1);
        };
        demoEmail = line(QStringLiteral("^  Email: +(\\S+)$"));
        demoPassword = line(QStringLiteral("^  Password: +(\\S+)$"));
        voucher = line(QStringLiteral("^  Voucher (\\S+)  \\("));
        QVERIFY2(!demoEmail.isEmpty() && !demoPassword.isEmpty() && !voucher.isEmpty(), qPrintable(console));
        remember(QStringLiteral("the demo password"), demoPassword);
        remember(QStringLiteral("the voucher code"), voucher);

        if (geteuid() == 0) {
            const QString fakes = QStringLiteral(TAVRO_TUNNEL_FAKES);
            originalPath = qgetenv("PATH");
            qputenv("PATH", QFile::encodeName(fakes + QStringLiteral("/osascript-bin:")) + originalPath);
            qputenv("TAVRO_FAKE_LOG", QFile::encodeName(scratch.filePath(QStringLiteral("fakes.log"))));
            VpnTunnelService::Environment environment;
            environment.wgQuickCandidates = {fakes + QStringLiteral("/wg-quick")};
            environment.bashCandidates = {QStringLiteral("/usr/bin/bash"), QStringLiteral("/bin/bash")};
            environment.home = scratch.filePath(QStringLiteral("home"));
            QVERIFY(QDir().mkpath(*environment.home));
            ClientFactory::setTunnelServiceFactory(
                [environment] { return std::make_shared<VpnTunnelService>(environment); });
        } else {
            qWarning("not root: the connect goes through a tunnel that only keeps its configuration");
            keepingTunnel = std::make_shared<KeepingTunnel>();
            ClientFactory::setTunnelServiceFactory([tunnel = keepingTunnel] { return tunnel; });
        }
    }

    void cleanupTestCase()
    {
        ui.reset();
        ClientFactory::setTunnelServiceFactory(nullptr);
        if (!originalPath.isNull())
            qputenv("PATH", originalPath);
        qunsetenv("TAVRO_FAKE_LOG");
        qunsetenv("TAVRO_FAKE_SETUP");
        backend.reset();
        log.reset();
    }

    // A refused sign-in, then sign-in, connect and disconnect, sign-out.
    void signInConnectAndSignOut()
    {
        startApp();
        QVERIFY(waitForScreen(QStringLiteral("loginScreen")));
        const QString wrongPassword = QStringLiteral("Wrong-%1").arg(demoPassword);
        remember(QStringLiteral("a refused password"), wrongPassword);
        ui->typeInto(QStringLiteral("identifierFieldInput"), demoEmail);
        ui->typeInto(QStringLiteral("passwordFieldInput"), wrongPassword);
        ui->click(QStringLiteral("logInButton"));
        QVERIFY(errorShown());
        QVERIFY(waitUntil([&] { return ui->isEnabled(QStringLiteral("logInButton")); }, patience));

        signIn(demoEmail, demoPassword);
        if (QTest::currentTestFailed())
            return;
        remember(QStringLiteral("the sign-in token"), storedToken());
        QVERIFY(waitUntil([&] { return ui->isShown(QStringLiteral("serverList")); }, patience));

        ui->click(QStringLiteral("powerDisc"));
        QVERIFY2(showsStatus(QStringLiteral("Connected")), qPrintable(ui->textOf(QStringLiteral("errorText"))));
        QString config;
        if (keepingTunnel) {
            QVERIFY(!keepingTunnel->configs->isEmpty());
            config = keepingTunnel->configs->last();
        } else {
            QFile file(scratch.filePath(QStringLiteral("home/Library/Application Support/TavroVPN/tavrovpn.conf")));
            QVERIFY(file.open(QIODevice::ReadOnly));
            config = QString::fromUtf8(file.readAll());
        }
        const QString privateKey
            = QRegularExpression(QStringLiteral("^PrivateKey = (\\S+)$"), QRegularExpression::MultilineOption)
                  .match(config)
                  .captured(1);
        remember(QStringLiteral("the private key"), privateKey);
        remember(QStringLiteral("the configuration"), config.trimmed());

        // The disconnect script finds the tunnel up in its own namespaces.
        qputenv("TAVRO_FAKE_SETUP", "mkdir -p /run/wireguard; echo utun5 >/run/wireguard/tavrovpn.name");
        ui->click(QStringLiteral("powerDisc"));
        QVERIFY2(showsStatus(QStringLiteral("Not Connected")), qPrintable(ui->textOf(QStringLiteral("errorText"))));
        qunsetenv("TAVRO_FAKE_SETUP");

        signOut();
    }

    // A new account with a voucher code.
    void registerWithVoucher()
    {
        QVERIFY(waitForScreen(QStringLiteral("loginScreen")));
        const QString password = QStringLiteral("Nora-secret-4711");
        remember(QStringLiteral("the new account's password"), password);
        ui->click(QStringLiteral("createAccountButton"));
        QVERIFY(waitForScreen(QStringLiteral("createAccountScreen")));
        ui->typeInto(QStringLiteral("voucherFieldInput"), voucher);
        ui->typeInto(QStringLiteral("nameFieldInput"), QStringLiteral("Nora Quist"));
        ui->typeInto(QStringLiteral("phoneFieldInput"), QStringLiteral("+1 555 0123"));
        ui->typeInto(QStringLiteral("emailFieldInput"), QStringLiteral("nora@example.com"));
        ui->typeInto(QStringLiteral("passwordFieldInput"), password);
        ui->click(QStringLiteral("registerButton"));
        QVERIFY(waitForScreen(QStringLiteral("homeScreen")));
        remember(QStringLiteral("the registration token"), storedToken());
        signOut();
    }

    // A reset code asked for by e-mail, a wrong code refused, the right one
    // accepted, and the new password signs in.
    void resetPassword()
    {
        const QString email = QStringLiteral("olaf@example.com");
        const QString oldPassword = QStringLiteral("Olaf-old-secret-1");
        const QString newPassword = QStringLiteral("Olaf-new-secret-2");
        remember(QStringLiteral("the forgotten password"), oldPassword);
        remember(QStringLiteral("the new password"), newPassword);
        const Reply made = backend->call("POST", "/register",
            Json{{"name", "Olaf"}, {"phone", "+1 555 0177"}, {"email", email.toStdString()},
                {"password", oldPassword.toStdString()}, {"device_name", "test setup"}});
        QCOMPARE(made.status, 201);

        QVERIFY(waitForScreen(QStringLiteral("loginScreen")));
        ui->click(QStringLiteral("forgotPasswordLink"));
        QVERIFY(waitForScreen(QStringLiteral("forgotPasswordScreen")));
        ui->typeInto(QStringLiteral("emailFieldInput"), email);
        ui->click(QStringLiteral("sendResetCodeButton"));
        QVERIFY(waitForScreen(QStringLiteral("resetPasswordScreen")));
        const QString code = backend->waitForLine(QRegularExpression(
            QStringLiteral("^Password reset code for %1: (\\d{6})$").arg(QRegularExpression::escape(email))));
        QCOMPARE(code.size(), 6);
        const QString wrongCode = QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
        remember(QStringLiteral("the reset code"), code);
        remember(QStringLiteral("a wrong reset code"), wrongCode);

        ui->typeInto(QStringLiteral("codeFieldInput"), wrongCode);
        ui->typeInto(QStringLiteral("newPasswordFieldInput"), newPassword);
        ui->click(QStringLiteral("resetPasswordButton"));
        QVERIFY(errorShown());
        QVERIFY(waitUntil([&] { return ui->isEnabled(QStringLiteral("resetPasswordButton")); }, patience));
        ui->replaceText(QStringLiteral("codeFieldInput"), code);
        ui->click(QStringLiteral("resetPasswordButton"));
        QVERIFY(waitForScreen(QStringLiteral("loginScreen")));

        signIn(email, newPassword);
        if (QTest::currentTestFailed())
            return;
        remember(QStringLiteral("the token after the reset"), storedToken());
        signOut();
    }

    // Every log byte, searched.
    void logHoldsNoSecret()
    {
        ui.reset();
        // Writes out what is left and closes the file.
        log.reset();
        QByteArray all;
        const QDir folder(logFolder());
        const QStringList files = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
        QVERIFY(!files.isEmpty());
        for (const QString &name : files) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            all += file.readAll();
        }

        // The log did follow the flows.
        const QString text = QString::fromUtf8(all);
        for (const char *expected :
            {"tavrovpn.app: TavroVPN ", "tavrovpn.api: POST /api/login 422 in ",
                "tavrovpn.api: POST /api/login 200 in ", "tavrovpn.api: POST /api/register 201 in ",
                "tavrovpn.api: POST /api/password/reset 422 in ", "tavrovpn.api: POST /api/password/reset 200 in ",
                "tavrovpn.api: POST /api/servers/1/peer 200 in ", "tavrovpn.api: DELETE /api/servers/1/peer 200 in ",
                "tavrovpn.session: stage disconnected -> connecting", "tavrovpn.session: stage connecting -> connected",
                "tavrovpn.session: status signedIn -> signedOut", "tavrovpn.session: sign-in failed: ApiException: "}) {
            QVERIFY2(text.contains(QLatin1String(expected)), expected);
        }

        QVERIFY(!secrets.isEmpty());
        for (const Secret &secret : std::as_const(secrets)) {
            QVERIFY2(!all.contains(secret.text.toUtf8()), qPrintable(secret.what + QStringLiteral(" is in the log")));
        }
        for (const char *never : {"Authorization", "Bearer ", "PrivateKey", "[Interface]", "[Peer]"})
            QVERIFY2(!all.contains(never), never);
    }
};

QTEST_MAIN(LogNoSecretsTest)
#include "tst_log_no_secrets.moc"
