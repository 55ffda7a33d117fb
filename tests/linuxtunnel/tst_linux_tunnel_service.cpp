// The Linux tunnel service with a fake root helper and a fake pkexec: which
// program runs with which arguments, the configuration on standard input only,
// the texts for every way the helper or pkexec can end, the tool lookup and
// the private file under the XDG configuration folder.
#include "await_task.h"
#include "services/failures.h"
#include "services/linux_tunnel_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString fakes = QStringLiteral(TAVRO_LINUX_TUNNEL_FAKES);
const QString config = QStringLiteral("[Interface]\nPrivateKey = cHJpdmF0ZS1rZXktZm9yLXRlc3RzLW9ubHktMDAwMDA=\n"
                                      "Address = 10.77.1.2/32\n\n[Peer]\nPublicKey = x\nAllowedIPs = 10.77.1.0/24\n");

mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(0);
}

QStringList lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("(missing)")};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class LinuxTunnelServiceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> scratch;

    QString log(const QString &name) const { return scratch->filePath(QStringLiteral("log/") + name); }

    LinuxTunnelService::Environment environment(uid_t uid = 1000) const
    {
        LinuxTunnelService::Environment env;
        env.wgQuickCandidates = {QStringLiteral("/bin/sh")};
        env.helperPath = fakes + QStringLiteral("/tavrovpn-tunnel");
        env.pkexecPath = fakes + QStringLiteral("/pkexec");
        env.uid = uid;
        env.xdgConfigHome = scratch->filePath(QStringLiteral("config"));
        env.home = scratch->filePath(QStringLiteral("home"));
        return env;
    }

private slots:
    void init()
    {
        scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(scratch->isValid());
        QVERIFY(QDir().mkpath(scratch->filePath(QStringLiteral("log"))));
        qputenv("TAVRO_FAKE_LOG_DIR", QFile::encodeName(scratch->filePath(QStringLiteral("log"))));
        for (const char *name : {"TAVRO_FAKE_HELPER_EXIT", "TAVRO_FAKE_HELPER_STDERR", "TAVRO_FAKE_PKEXEC_EXIT"})
            qunsetenv(name);
    }

    // A user runs the helper through pkexec, root runs it directly; either
    // way the configuration travels on standard input and never as an argument.
    void helperRunsThroughPkexecOrDirectly_data()
    {
        QTest::addColumn<uint>("uid");
        QTest::addColumn<bool>("throughPkexec");
        QTest::newRow("user") << 1000u << true;
        QTest::newRow("root") << 0u << false;
    }
    void helperRunsThroughPkexecOrDirectly()
    {
        QFETCH(uint, uid);
        QFETCH(bool, throughPkexec);
        LinuxTunnelService tunnel(environment(uid));
        const QString helper = fakes + QStringLiteral("/tavrovpn-tunnel");

        TestSupport::await(tunnel.connect(config));
        QCOMPARE(lines(log(QStringLiteral("helper.args"))), QStringList{QStringLiteral("up")});
        QFile input(log(QStringLiteral("helper.stdin")));
        QVERIFY(input.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(input.readAll()), config);
        QCOMPARE(QFile::exists(log(QStringLiteral("pkexec.args"))), throughPkexec);
        if (throughPkexec)
            QCOMPARE(lines(log(QStringLiteral("pkexec.args"))), (QStringList{helper, QStringLiteral("up")}));

        QFile::remove(log(QStringLiteral("pkexec.args")));
        TestSupport::await(tunnel.disconnect());
        QCOMPARE(lines(log(QStringLiteral("helper.args"))), QStringList{QStringLiteral("down")});
        QCOMPARE(QFile(log(QStringLiteral("helper.stdin"))).size(), 0);
        QCOMPARE(QFile::exists(log(QStringLiteral("pkexec.args"))), throughPkexec);
        if (throughPkexec)
            QCOMPARE(lines(log(QStringLiteral("pkexec.args"))), (QStringList{helper, QStringLiteral("down")}));
    }

    // What the customer reads for each way a run can end.
    void failureTexts_data()
    {
        QTest::addColumn<bool>("disconnecting");
        QTest::addColumn<uint>("uid");
        QTest::addColumn<QString>("pkexecExit");
        QTest::addColumn<int>("helperExit");
        QTest::addColumn<QString>("helperStderr");
        QTest::addColumn<QString>("message");
        const QString cancelUp = QStringLiteral("The authorization prompt was cancelled.");
        const QString cancelDown = QStringLiteral(
            "The authorization prompt was cancelled \u2014 the VPN tunnel may still be running. Try disconnecting again.");
        QTest::newRow("connect, prompt dismissed") << false << 1000u << "126" << 0 << QString() << cancelUp;
        QTest::newRow("disconnect, prompt dismissed") << true << 1000u << "126" << 0 << QString() << cancelDown;
        QTest::newRow("connect, refused")
            << false << 1000u << "127" << 0 << QString()
            << QStringLiteral("The system refused the authorization to start the VPN tunnel.");
        QTest::newRow("disconnect, refused")
            << true << 1000u << "127" << 0 << QString()
            << QStringLiteral("The system refused the authorization to stop the VPN tunnel \u2014 it may still be "
                              "running. Try disconnecting again.");
        QTest::newRow("connect, wg-quick failed")
            << false << 1000u << "" << 1 << QStringLiteral("\n  Error: Invalid address\n ")
            << QStringLiteral("Could not start the VPN tunnel. Error: Invalid address");
        QTest::newRow("disconnect, wg-quick failed")
            << true << 1000u << "" << 1 << QStringLiteral("interface busy\n")
            << QStringLiteral("Could not fully stop the VPN tunnel. interface busy");
        QTest::newRow("connect, nothing said")
            << false << 1000u << "" << 1 << QString() << QStringLiteral("Could not start the VPN tunnel.");
        QTest::newRow("disconnect, nothing said")
            << true << 1000u << "" << 2 << QString() << QStringLiteral("Could not fully stop the VPN tunnel.");
        // Run directly as root, 126 and 127 are the helper's own codes: no
        // prompt was involved.
        QTest::newRow("root, helper ends with 126")
            << false << 0u << "" << 126 << QStringLiteral("odd") << QStringLiteral("Could not start the VPN tunnel. odd");
        QTest::newRow("root, helper ends with 127") << true << 0u << "" << 127 << QString()
                                                    << QStringLiteral("Could not fully stop the VPN tunnel.");
    }
    void failureTexts()
    {
        QFETCH(bool, disconnecting);
        QFETCH(uint, uid);
        QFETCH(QString, pkexecExit);
        QFETCH(int, helperExit);
        QFETCH(QString, helperStderr);
        QFETCH(QString, message);
        if (!pkexecExit.isEmpty())
            qputenv("TAVRO_FAKE_PKEXEC_EXIT", pkexecExit.toLatin1());
        qputenv("TAVRO_FAKE_HELPER_EXIT", QByteArray::number(helperExit));
        qputenv("TAVRO_FAKE_HELPER_STDERR", helperStderr.toUtf8());
        LinuxTunnelService tunnel(environment(uid));
        const auto failure = disconnecting ? TestSupport::awaitFailure<VpnConnectException>(tunnel.disconnect())
                                           : TestSupport::awaitFailure<VpnConnectException>(tunnel.connect(config));
        QCOMPARE(failure.message(), message);
    }

    // wg-quick at the first candidate that exists, remembered; none: the
    // Linux text, and nothing is written or run.
    void toolLookup()
    {
        auto env = environment();
        const QString missing = scratch->filePath(QStringLiteral("no/wg-quick"));
        const QString later = scratch->filePath(QStringLiteral("later-wg-quick"));
        env.wgQuickCandidates = {missing, later};
        LinuxTunnelService tunnel(env);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto failure = attempt == 0 ? TestSupport::awaitFailure<VpnToolMissingException>(tunnel.connect(config))
                                              : TestSupport::awaitFailure<VpnToolMissingException>(tunnel.disconnect());
            QCOMPARE(failure.message(), QStringLiteral("WireGuard tools aren't installed. Install them with: sudo apt "
                                                       "install wireguard-tools, then try connecting again."));
        }
        QVERIFY(!QFile::exists(*env.xdgConfigHome));
        QVERIFY(!QFile::exists(log(QStringLiteral("helper.args"))));
        QVERIFY(!QFile::exists(log(QStringLiteral("pkexec.args"))));

        // Installed after a failed lookup: found by the next connect.
        QVERIFY(QFile::link(QStringLiteral("/bin/sh"), later));
        TestSupport::await(tunnel.connect(config));
        QCOMPARE(tunnel.wgQuickPath(), later);
        QVERIFY(QFile::remove(later));
        TestSupport::await(tunnel.disconnect());
        QCOMPARE(tunnel.wgQuickPath(), later);

        // The real candidates, in order.
        QCOMPARE(LinuxTunnelService::Environment().wgQuickCandidates,
                 (QStringList{QStringLiteral("/usr/bin/wg-quick"), QStringLiteral("/usr/local/bin/wg-quick")}));
    }

    // $XDG_CONFIG_HOME/TavroVPN, else ~/.config/TavroVPN (a relative
    // XDG_CONFIG_HOME does not count); every folder made is private, the
    // file is 600.
    void privateFileUnderXdgConfig_data()
    {
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("created");
        QTest::newRow("XDG_CONFIG_HOME set") << "config/deep" << "config/deep/TavroVPN/tavrovpn.conf"
                                             << QStringList{"config", "config/deep", "config/deep/TavroVPN"};
        QTest::newRow("unset") << "" << "home/.config/TavroVPN/tavrovpn.conf"
                               << QStringList{"home/.config", "home/.config/TavroVPN"};
        QTest::newRow("relative") << "relative/config" << "home/.config/TavroVPN/tavrovpn.conf"
                                  << QStringList{"home/.config", "home/.config/TavroVPN"};
    }
    void privateFileUnderXdgConfig()
    {
        QFETCH(QString, xdg);
        QFETCH(QString, expected);
        QFETCH(QStringList, created);
        auto env = environment();
        env.xdgConfigHome = xdg.isEmpty() ? QString()
                            : xdg.startsWith(QLatin1String("relative")) ? xdg
                                                                       : scratch->filePath(xdg);
        QVERIFY(QDir().mkpath(*env.home));
        const mode_t homeMode = modeOf(*env.home);
        LinuxTunnelService tunnel(env);
        QCOMPARE(tunnel.confFilePath(), scratch->filePath(expected));
        TestSupport::await(tunnel.connect(config));
        QFile file(scratch->filePath(expected));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), config);
        QCOMPARE(modeOf(file.fileName()), mode_t(0600));
        for (const QString &folder : created)
            QCOMPARE(modeOf(scratch->filePath(folder)), mode_t(0700));
        // A folder that was there already keeps its mode.
        QCOMPARE(modeOf(*env.home), homeMode);

        // The second connect replaces the text.
        TestSupport::await(tunnel.connect(QStringLiteral("[Interface]\n")));
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[Interface]\n"));
        QCOMPARE(modeOf(file.fileName()), mode_t(0600));
    }

    // Hook lines are refused before anything is written or run.
    void hookCommandsRefusedFirst()
    {
        LinuxTunnelService tunnel(environment());
        const auto failure = TestSupport::awaitFailure<VpnConnectException>(
            tunnel.connect(config + QStringLiteral("\r\n  postup = touch /tmp/owned\r\n")));
        QVERIFY2(failure.message().contains(QLatin1String("PostUp")), qPrintable(failure.message()));
        QVERIFY(!QFile::exists(scratch->filePath(QStringLiteral("config"))));
        QVERIFY(!QFile::exists(log(QStringLiteral("helper.args"))));
    }

    // Where the helper is looked for, and a missing one.
    void helperPlace()
    {
        QCOMPARE(LinuxTunnelService::helperBeside(QStringLiteral("/usr/bin")),
                 QStringLiteral("/usr/libexec/tavrovpn/tavrovpn-tunnel"));
        QCOMPARE(LinuxTunnelService::helperBeside(QStringLiteral("/work/build/host")),
                 QStringLiteral("/work/build/libexec/tavrovpn/tavrovpn-tunnel"));
        auto env = environment();
        env.helperPath.clear();
        QCOMPARE(LinuxTunnelService(env).helperCommand(QStringLiteral("up")),
                 (QStringList{env.pkexecPath, LinuxTunnelService::helperBeside(QCoreApplication::applicationDirPath()),
                              QStringLiteral("up")}));
        QCOMPARE(LinuxTunnelService::Environment().pkexecPath, QStringLiteral("/usr/bin/pkexec"));

        env.helperPath = scratch->filePath(QStringLiteral("nowhere/tavrovpn-tunnel"));
        LinuxTunnelService tunnel(env);
        const auto failure = TestSupport::awaitFailure<VpnConnectException>(tunnel.connect(config));
        QCOMPARE(failure.message(), QStringLiteral("The TavroVPN tunnel helper is missing (%1). Reinstall TavroVPN, "
                                                   "then try again.")
                                        .arg(env.helperPath));
    }
};

QTEST_GUILESS_MAIN(LinuxTunnelServiceTest)
#include "tst_linux_tunnel_service.moc"
