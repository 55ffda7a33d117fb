// One connect and one disconnect from the home screen's disc to its status
// label, through the real tunnel service and the real privileged scripts, run
// by real bash under the fake osascript (each run in its own namespaces, over
// one /run folder that keeps root's copy and the name file between them) with
// the fake wg-quick. Needs root.

#include "home_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace HomeFixture;

namespace {

QString fakes()
{
    return QStringLiteral(TAVRO_TUNNEL_FAKES);
}

// The program names the fakes recorded, in order (fields: name, arguments…).
QStringList recordedCalls(const QString &log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList calls;
    for (const QString &record : QString::fromUtf8(file.readAll()).split(QChar(0x1e), Qt::SkipEmptyParts)) {
        const QStringList fields = record.split(QChar(0x1f));
        if (fields.value(0) == u"wg-quick")
            calls.append(fields.mid(0, 2).join(u' '));
    }
    return calls;
}

} // namespace

class HomeRealTunnelTest : public QObject
{
    Q_OBJECT

private slots:
    void connectAndDisconnect();
};

void HomeRealTunnelTest::connectAndDisconnect()
{
    if (geteuid() != 0)
        QSKIP("the privileged scripts run in namespaces, which needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    const QString log = dir.filePath(QStringLiteral("fakes.log"));
    qputenv("TAVRO_FAKE_LOG", QFile::encodeName(log));
    const QString run = dir.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(run));
    qputenv("TAVRO_FAKE_RUN", QFile::encodeName(run));
    qputenv("PATH", QFile::encodeName(fakes() + QStringLiteral("/osascript-bin:")) + qgetenv("PATH"));

    VpnTunnelService::Environment environment;
    environment.wgQuickCandidates = {fakes() + QStringLiteral("/wg-quick")};
    environment.bashCandidates = {QStringLiteral("/usr/bin/bash"), QStringLiteral("/bin/bash")};
    environment.home = home;
    Home screen(customer(true, false), threeServers(), {},
        [environment] { return std::make_shared<VpnTunnelService>(environment); });
    QVERIFY(screen.ready(3));
    UiTest::Harness &ui = *screen.ui;

    ui.click("powerDisc");
    QCOMPARE(ui.textOf("statusLabel"), QStringLiteral("Connecting\u2026"));
    QVERIFY(ui.isShown("powerSpinner"));
    QVERIFY(TestSupport::waitUntil([&] { return screen.session->stage() != SessionProvider::Connecting; }));
    QCOMPARE(screen.session->vpnError(), std::nullopt);
    QCOMPARE(ui.textOf("statusLabel"), QStringLiteral("Connected"));
    QVERIFY(!ui.isEnabled("serverList"));

    QFile conf(home + QStringLiteral("/Library/Application Support/TavroVPN/tavrovpn.conf"));
    QVERIFY(conf.open(QIODevice::ReadOnly));
    QCOMPARE(conf.readAll(), QByteArray("[Interface]\nAddress = 10.0.0.10/32\n"));
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(conf.fileName()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));

    // The tunnel is still up for the next run: its name file and root's copy
    // stay in the shared /run folder.
    QVERIFY(QFile::exists(run + QStringLiteral("/wireguard/tavrovpn.name")));
    QVERIFY(QFile::exists(run + QStringLiteral("/tavrovpn/tavrovpn.conf")));
    ui.click("powerDisc");
    QCOMPARE(ui.textOf("statusLabel"), QStringLiteral("Disconnecting\u2026"));
    QVERIFY(TestSupport::waitUntil([&] { return screen.session->stage() != SessionProvider::Disconnecting; }));
    QCOMPARE(screen.session->vpnError(), std::nullopt);
    QCOMPARE(ui.textOf("statusLabel"), QStringLiteral("Not Connected"));
    QCOMPARE(screen.requestsTo("DELETE", peerPath(10)), 1);
    QVERIFY(ui.isEnabled("serverList"));

    const QStringList calls = recordedCalls(log);
    QVERIFY2(calls.contains(QStringLiteral("wg-quick up")), qPrintable(calls.join(u',')));
    QCOMPARE(calls.last(), QStringLiteral("wg-quick down"));
    QVERIFY(!QFile::exists(run + QStringLiteral("/wireguard/tavrovpn.name")));
    qunsetenv("TAVRO_FAKE_RUN");
    qunsetenv("TAVRO_FAKE_LOG");
}

QTEST_MAIN(HomeRealTunnelTest)
#include "tst_home_real_tunnel.moc"
