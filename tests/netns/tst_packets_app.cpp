// Packets through the tunnel the real app brings up: the app's pages in an
// offscreen window inside a client network namespace, the Linux tunnel
// service running the real root helper directly (the test runs as root), and
// across a veth the development backend with its real WireGuard endpoint.
// Started by app_in_namespaces.sh, which builds the namespaces and says where
// the backend and a probe of the server's side are.
#include "await_task.h"
#include "fake_secure_store.h"
#include "services/client_factory.h"
#include "services/linux_tunnel_service.h"
#include "ui_harness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <net/if.h>
#include <unistd.h>

using namespace std::chrono_literals;
using TestSupport::waitUntil;

namespace {

constexpr std::chrono::milliseconds patience = 120s;
const QString serverTunnelAddress = QStringLiteral("10.77.1.1");
const QString beyondAddress = QStringLiteral("192.168.251.1");

bool interfaceUp() { return ::if_nametoindex("tavrovpn") != 0; }

// Runs a program to its end (bounded); its standard output, or a null string
// when it failed.
QString run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    return output.isNull() ? QStringLiteral("") : output;
}

bool pingAnswered(const QString &address, int count = 1)
{
    return !run(QStringLiteral("ping"),
        {QStringLiteral("-n"), QStringLiteral("-q"), QStringLiteral("-c"), QString::number(count), QStringLiteral("-W"),
            QStringLiteral("2"), address})
                .isNull();
}

// The namespace's routes, rules and firewall, to compare before and after.
QString routingState()
{
    return run(QStringLiteral("bash"),
        {QStringLiteral("-c"),
            QStringLiteral("ip -4 route show table all && ip -6 route show table all && ip -4 rule show && "
                           "ip -6 rule show && nft list ruleset")});
}

// A peer as the server's WireGuard interface knows it.
struct ServerPeer
{
    QString publicKey;
    QString endpoint;
    QString allowedIps;
    qint64 latestHandshake = 0;
};

} // namespace

class PacketsAppTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<UiTest::Harness> ui;
    QTemporaryDir scratch;
    LinuxTunnelService::Environment environment;

    QString userFile() const { return scratch.filePath(QStringLiteral("config/TavroVPN/tavrovpn.conf")); }

    // Asks the probe in the server's namespace (one question per connection).
    static QString askServer(const QString &question)
    {
        const QStringList probe = qEnvironmentVariable("TAVRO_PACKETS_PROBE").split(u':');
        QTcpSocket socket;
        socket.connectToHost(probe.value(0), probe.value(1).toUShort());
        if (!socket.waitForConnected(20000))
            return {};
        socket.write(question.toUtf8() + '\n');
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(20000))
            answer += socket.readAll();
        answer += socket.readAll();
        return QString::fromUtf8(answer);
    }

    static QList<ServerPeer> serverPeers()
    {
        QList<ServerPeer> peers;
        for (const QString &line : askServer(QStringLiteral("peers")).split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(u'\t');
            if (fields.size() >= 5)
                peers.append({fields[0], fields[2], fields[3], fields[4].toLongLong()});
        }
        return peers;
    }

    // The configuration the app wrote: its address and public key.
    QString configValue(const QString &key) const
    {
        QFile file(userFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QRegularExpression(QStringLiteral("^%1 = (.+)$").arg(key), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(file.readAll()))
            .captured(1);
    }
    QString clientPublicKey() const
    {
        return run(QStringLiteral("wg"), {QStringLiteral("pubkey")}, configValue(QStringLiteral("PrivateKey")).toUtf8())
            .trimmed();
    }

    bool serverHasPeer(const QString &publicKey)
    {
        for (const ServerPeer &peer : serverPeers()) {
            if (peer.publicKey == publicKey)
                return true;
        }
        return false;
    }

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

    void signInHome()
    {
        ui = std::make_unique<UiTest::Harness>(QUrl(qEnvironmentVariable("TAVRO_PACKETS_API")),
            std::make_shared<TestSupport::FakeSecureStore>(), 60s);
        QVERIFY(ui->waitForScreen(QStringLiteral("loginScreen"), patience));
        ui->typeInto(QStringLiteral("identifierFieldInput"), QStringLiteral("demo@example.com"));
        ui->typeInto(QStringLiteral("passwordFieldInput"), qEnvironmentVariable("TAVRO_PACKETS_DEMO_PASSWORD"));
        ui->click(QStringLiteral("logInButton"));
        QVERIFY(ui->waitForScreen(QStringLiteral("homeScreen"), patience));
        QVERIFY(waitUntil([&] { return ui->isShown(QStringLiteral("serverList")); }, patience));
        QCOMPARE(ui->textOf(QStringLiteral("statusLabel")), QStringLiteral("Not Connected"));
    }

    // Presses the disc; after "Connected", waits for the first answered ping
    // to the address; reports both times. The peer's key in peerKey.
    void connectAndPing(const QString &address, QString &peerKey)
    {
        QElapsedTimer pressed;
        pressed.start();
        ui->click(QStringLiteral("powerDisc"));
        QVERIFY2(statusIs(QStringLiteral("Connected")), qPrintable(shownError()));
        const qint64 connected = pressed.elapsed();
        QVERIFY(interfaceUp());
        QVERIFY(waitUntil([&] { return pingAnswered(address); }, 30s));
        qInfo("From pressing the disc to \"Connected\": %lld ms, to the first answered ping to %s: %lld ms", connected,
            qPrintable(address), pressed.elapsed());
        peerKey = clientPublicKey();
        QCOMPARE(peerKey.size(), 44);
    }

    // The tunnel carries packets to the server's tunnel address, both sides
    // shook hands, the server knows the peer by the address the app was given.
    void checkTunnelCarries(const QString &peerKey)
    {
        QVERIFY(run(QStringLiteral("ip"), {QStringLiteral("route"), QStringLiteral("get"), serverTunnelAddress})
                    .contains(QStringLiteral(" dev tavrovpn ")));
        QVERIFY(pingAnswered(serverTunnelAddress, 3));
        const QString handshakes = run(QStringLiteral("wg"),
            {QStringLiteral("show"), QStringLiteral("tavrovpn"), QStringLiteral("latest-handshakes")});
        QVERIFY2(QRegularExpression(QStringLiteral("^\\S+\\t[1-9]\\d*\\n$")).match(handshakes).hasMatch(),
            qPrintable(handshakes));
        const QList<ServerPeer> peers = serverPeers();
        QCOMPARE(peers.size(), 1);
        QCOMPARE(peers[0].publicKey, peerKey);
        QCOMPARE(peers[0].allowedIps, configValue(QStringLiteral("Address")));
        QVERIFY(peers[0].latestHandshake > 0);
        // The encrypted packets come over the veth, from the client's address.
        QVERIFY2(peers[0].endpoint.startsWith(QStringLiteral("192.168.250.2:")), qPrintable(peers[0].endpoint));
    }

    // After the tunnel went down: no interface, no answer, no peer.
    void checkTunnelGone(const QString &peerKey)
    {
        QVERIFY(waitUntil([] { return !interfaceUp(); }, patience));
        QVERIFY(!pingAnswered(serverTunnelAddress));
        QVERIFY(waitUntil([&] { return !serverHasPeer(peerKey); }, patience));
        QCOMPARE(serverPeers().size(), 0);
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: the app runs the tunnel helper directly (app_in_namespaces.sh)");
        if (qEnvironmentVariableIsEmpty("TAVRO_PACKETS_PROBE"))
            QSKIP("runs inside the namespaces app_in_namespaces.sh builds");
        QVERIFY(scratch.isValid());
        ClientFactory::setTunnelServiceFactory([this] { return std::make_shared<LinuxTunnelService>(environment); });
    }

    void cleanupTestCase() { ClientFactory::setTunnelServiceFactory(nullptr); }

    void init()
    {
        environment = {};
        environment.helperPath = QStringLiteral(TAVRO_TUNNEL_HELPER);
        environment.xdgConfigHome = scratch.filePath(QStringLiteral("config"));
        QVERIFY2(!interfaceUp(), "a tunnel was left up");
    }

    void cleanup()
    {
        ui.reset();
        if (interfaceUp())
            QProcess::execute(QStringLiteral(TAVRO_TUNNEL_HELPER), {QStringLiteral("down")});
    }

    void connectPingDisconnect()
    {
        signInHome();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!pingAnswered(serverTunnelAddress));
        QString peerKey;
        connectAndPing(serverTunnelAddress, peerKey);
        if (QTest::currentTestFailed())
            return;
        checkTunnelCarries(peerKey);
        if (QTest::currentTestFailed())
            return;

        ui->click(QStringLiteral("powerDisc"));
        QVERIFY2(statusIs(QStringLiteral("Not Connected")), qPrintable(shownError()));
        checkTunnelGone(peerKey);
    }

    void signOutWhileConnected()
    {
        signInHome();
        if (QTest::currentTestFailed())
            return;
        QString peerKey;
        connectAndPing(serverTunnelAddress, peerKey);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(serverHasPeer(peerKey));
        ui->click(QStringLiteral("profileButton"));
        QVERIFY(ui->waitForScreen(QStringLiteral("profileScreen"), patience));
        ui->click(QStringLiteral("signOutButton"));
        QVERIFY(ui->waitForScreen(QStringLiteral("loginScreen"), patience));
        checkTunnelGone(peerKey);
    }

    void closeWindowWhileConnected()
    {
        signInHome();
        if (QTest::currentTestFailed())
            return;
        QString peerKey;
        connectAndPing(serverTunnelAddress, peerKey);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(serverHasPeer(peerKey));
        ui->view().close();
        QVERIFY(waitUntil([&] { return !ui->view().isVisible(); }, patience));
        checkTunnelGone(peerKey);
    }

    // Full-tunnel configurations (app_in_namespaces.sh full): the pings to
    // an address beyond the server arrive on the server's WireGuard
    // interface; the endpoint stays outside the tunnel; after Disconnect the
    // namespace's routes, rules and firewall are exactly as before.
    void fullTunnel()
    {
        if (askServer(QStringLiteral("beyond")).trimmed().isEmpty())
            QSKIP("the backend hands out split-tunnel configurations here (app_in_namespaces.sh split)");
        const QString before = routingState();
        QVERIFY(!before.isEmpty());
        signInHome();
        if (QTest::currentTestFailed())
            return;
        QString peerKey;
        connectAndPing(beyondAddress, peerKey);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(configValue(QStringLiteral("AllowedIPs")), QStringLiteral("0.0.0.0/0, ::/0"));
        QVERIFY(run(QStringLiteral("ip"), {QStringLiteral("route"), QStringLiteral("get"), beyondAddress})
                    .contains(QStringLiteral(" dev tavrovpn ")));
        const qint64 arrived = askServer(QStringLiteral("beyond")).trimmed().toLongLong();
        QVERIFY(pingAnswered(beyondAddress, 5));
        QVERIFY(askServer(QStringLiteral("beyond")).trimmed().toLongLong() >= arrived + 5);
        checkTunnelCarries(peerKey);
        if (QTest::currentTestFailed())
            return;

        ui->click(QStringLiteral("powerDisc"));
        QVERIFY2(statusIs(QStringLiteral("Not Connected")), qPrintable(shownError()));
        QVERIFY(waitUntil([] { return !interfaceUp(); }, patience));
        QCOMPARE(routingState(), before);
        // Over the veth again, not through a tunnel.
        const qint64 throughTunnel = askServer(QStringLiteral("beyond")).trimmed().toLongLong();
        QVERIFY(pingAnswered(beyondAddress, 2));
        QCOMPARE(askServer(QStringLiteral("beyond")).trimmed().toLongLong(), throughTunnel);
        QVERIFY(waitUntil([&] { return !serverHasPeer(peerKey); }, patience));
    }
};

QTEST_MAIN(PacketsAppTest)
#include "tst_packets_app.moc"
