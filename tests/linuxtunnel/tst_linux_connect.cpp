// The real app on Linux, as root, against the development backend: the pages
// in an offscreen window, the Linux tunnel service, and the real root helper
// bringing up a real WireGuard interface with wg-quick and wireguard-go. Run
// inside namespaces of its own (run_in_namespace.sh), so the interface,
// /run and every process vanish with the test.
#include "devserver_process.h"

#include "await_task.h"
#include "fake_secure_store.h"
#include "services/client_factory.h"
#include "services/linux_tunnel_service.h"
#include "ui_harness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using TestSupport::waitUntil;

namespace {

constexpr std::chrono::milliseconds patience = 120s;

bool interfaceUp() { return ::if_nametoindex("tavrovpn") != 0; }

QString addressesOfInterface()
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("-br"), QStringLiteral("addr"), QStringLiteral("show"),
                                    QStringLiteral("dev"), QStringLiteral("tavrovpn")});
    ip.waitForFinished(30000);
    return QString::fromUtf8(ip.readAllStandardOutput());
}

mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(0);
}

// Every process command line in this PID namespace that holds the text.
QStringList commandLinesHolding(const QByteArray &text)
{
    QStringList found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            found.append(pid);
    }
    return found;
}

} // namespace

class LinuxConnectTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevServerProcess> backend;
    std::unique_ptr<UiTest::Harness> ui;
    QTemporaryDir scratch;
    QString demoEmail;
    QString demoPassword;
    LinuxTunnelService::Environment environment;

    // With TAVRO_SCREENSHOT_DIR set (under Xvfb), the window as it is now.
    void screenshot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("TAVRO_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            QVERIFY(ui->view().grabWindow().save(dir + u'/' + name + QStringLiteral(".png")));
    }

    QString userFile() const { return scratch.filePath(QStringLiteral("config/TavroVPN/tavrovpn.conf")); }

    bool statusIs(const QString &status)
    {
        return waitUntil(
            [&] {
                return ui->textOf(QStringLiteral("statusLabel")) == status
                    || ui->isShown(QStringLiteral("connectionErrorBox"));
            },
            patience)
            && !ui->isShown(QStringLiteral("connectionErrorBox")) && ui->textOf(QStringLiteral("statusLabel")) == status;
    }

    QString shownError() const
    {
        return ui->isShown(QStringLiteral("connectionErrorBox")) ? ui->textOf(QStringLiteral("errorText")) : QString();
    }

    // Signed in with the demo account, on home with the server list.
    void signInHome()
    {
        ui = std::make_unique<UiTest::Harness>(QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(backend->port())),
                                               std::make_shared<TestSupport::FakeSecureStore>(), 60s);
        QVERIFY(ui->waitForScreen(QStringLiteral("loginScreen"), patience));
        ui->typeInto(QStringLiteral("identifierFieldInput"), demoEmail);
        ui->typeInto(QStringLiteral("passwordFieldInput"), demoPassword);
        ui->click(QStringLiteral("logInButton"));
        QVERIFY(ui->waitForScreen(QStringLiteral("homeScreen"), patience));
        QVERIFY(waitUntil([&] { return ui->isShown(QStringLiteral("serverList")); }, patience));
        QCOMPARE(ui->textOf(QStringLiteral("statusLabel")), QStringLiteral("Not Connected"));
    }

    // Presses the disc and waits for "Connected" with the interface up and
    // the served address on it; gives the time it took.
    qint64 connectFromDisc()
    {
        QElapsedTimer pressed;
        pressed.start();
        ui->click(QStringLiteral("powerDisc"));
        const bool connected = statusIs(QStringLiteral("Connected"));
        const qint64 elapsed = pressed.elapsed();
        [&] {
            QVERIFY2(connected, qPrintable(shownError()));
            QVERIFY(interfaceUp());
            QFile file(userFile());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            const QString address = QRegularExpression(QStringLiteral("^Address = (\\S+)$"),
                                                       QRegularExpression::MultilineOption)
                                        .match(QString::fromUtf8(text))
                                        .captured(1);
            QVERIFY2(!address.isEmpty(), text.constData());
            QVERIFY2(addressesOfInterface().contains(address), qPrintable(addressesOfInterface()));
        }();
        return elapsed;
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: the app runs the tunnel helper directly, inside namespaces of its own "
                  "(run_in_namespace.sh)");
        QVERIFY(scratch.isValid());
        ClientFactory::setTunnelServiceFactory([this] { return std::make_shared<LinuxTunnelService>(environment); });
    }

    void cleanupTestCase() { ClientFactory::setTunnelServiceFactory(nullptr); }

    void init()
    {
        environment = {};
        environment.helperPath = QStringLiteral(TAVRO_TUNNEL_HELPER);
        environment.xdgConfigHome = scratch.filePath(QStringLiteral("config"));
        qunsetenv("TAVRO_FAKE_PKEXEC_EXIT");
        backend = std::make_unique<DevServerProcess>(QStringList{QStringLiteral("--in-memory")});
        QVERIFY(backend->started());
        const QString console = backend->output();
        demoEmail = QRegularExpression(QStringLiteral("^  Email: +(\\S+)$"), QRegularExpression::MultilineOption)
                        .match(console)
                        .captured(1);
        demoPassword = QRegularExpression(QStringLiteral("^  Password: +(\\S+)$"), QRegularExpression::MultilineOption)
                           .match(console)
                           .captured(1);
        QVERIFY2(!demoEmail.isEmpty() && !demoPassword.isEmpty(), qPrintable(console));
        QVERIFY2(!interfaceUp(), "a tunnel was left up");
    }

    void cleanup()
    {
        ui.reset();
        backend.reset();
        // Whatever a failed case left: taken down for the next one.
        if (interfaceUp()) {
            QProcess::execute(QStringLiteral(TAVRO_TUNNEL_HELPER), {QStringLiteral("down")});
        }
    }

    // The disc brings the tunnel up and takes it down again; the key stays
    // in the two private files and off every command line.
    void connectAndDisconnect()
    {
        signInHome();
        if (QTest::currentTestFailed())
            return;
        const qint64 elapsed = connectFromDisc();
        if (QTest::currentTestFailed())
            return;
        qInfo("From pressing the disc to \"Connected\": %lld ms", elapsed);
        screenshot(QStringLiteral("connected"));

        QCOMPARE(modeOf(userFile()), mode_t(0600));
        QCOMPARE(modeOf(QFileInfo(userFile()).path()), mode_t(0700));
        QCOMPARE(modeOf(QStringLiteral("/run/tavrovpn/tavrovpn.conf")), mode_t(0600));
        QFile file(userFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray key = QRegularExpression(QStringLiteral("^PrivateKey = (\\S+)$"),
                                                  QRegularExpression::MultilineOption)
                                   .match(QString::fromUtf8(file.readAll()))
                                   .captured(1)
                                   .toUtf8();
        QVERIFY(key.size() == 44);
        QCOMPARE(commandLinesHolding(key), QStringList());

        ui->click(QStringLiteral("powerDisc"));
        QVERIFY2(statusIs(QStringLiteral("Not Connected")), qPrintable(shownError()));
        QVERIFY(!interfaceUp());
        QVERIFY(!QFile::exists(QStringLiteral("/run/tavrovpn/tavrovpn.conf")));
        QVERIFY(QFile::exists(userFile()));
    }

    // A user whose authorization prompt is dismissed: pkexec ends with 126,
    // the home screen says so, and nothing came up.
    void cancelledPrompt()
    {
        environment.uid = 1000;
        environment.pkexecPath = QStringLiteral(TAVRO_LINUX_TUNNEL_FAKES "/pkexec");
        qputenv("TAVRO_FAKE_PKEXEC_EXIT", "126");
        qputenv("TAVRO_FAKE_LOG_DIR", QFile::encodeName(scratch.path()));
        signInHome();
        if (QTest::currentTestFailed())
            return;
        ui->click(QStringLiteral("powerDisc"));
        QVERIFY(waitUntil([&] { return ui->isShown(QStringLiteral("connectionErrorBox")); }, patience));
        QCOMPARE(ui->textOf(QStringLiteral("errorText")), QStringLiteral("The authorization prompt was cancelled."));
        QCOMPARE(ui->textOf(QStringLiteral("statusLabel")), QStringLiteral("Not Connected"));
        QVERIFY(!interfaceUp());
        screenshot(QStringLiteral("prompt-cancelled"));
    }

    // Signing out while connected takes the tunnel down first.
    void signOutWhileConnected()
    {
        signInHome();
        if (QTest::currentTestFailed())
            return;
        connectFromDisc();
        if (QTest::currentTestFailed())
            return;
        ui->click(QStringLiteral("profileButton"));
        QVERIFY(ui->waitForScreen(QStringLiteral("profileScreen"), patience));
        ui->click(QStringLiteral("signOutButton"));
        QVERIFY(ui->waitForScreen(QStringLiteral("loginScreen"), patience));
        QVERIFY(!interfaceUp());
    }

    // Closing the window while connected takes the tunnel down before it closes.
    void closeWindowWhileConnected()
    {
        signInHome();
        if (QTest::currentTestFailed())
            return;
        connectFromDisc();
        if (QTest::currentTestFailed())
            return;
        ui->view().close();
        QVERIFY(waitUntil([&] { return !ui->view().isVisible(); }, patience));
        QVERIFY(!interfaceUp());
    }
};

QTEST_MAIN(LinuxConnectTest)
#include "tst_linux_connect.moc"
