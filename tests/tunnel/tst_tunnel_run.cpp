// The real connect and disconnect scripts, run by real bash as root through
// the fake osascript, each run in its own mount, network and PID namespaces
// with a private /run (see fakes/osascript-bin/osascript). The fake wg-quick
// creates and removes the name file after the delays a case asks for; the
// fakes and the pkill and route wrappers record every call, and the fake
// osascript records what the script left behind. Needs root.
//
// The slow cases are separate test functions so that CTest can run them side
// by side (see CMakeLists.txt).

#include "await_task.h"
#include "services/vpn_tunnel_service.h"
#include "tunnel_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace TunnelFixture;

namespace {

// Generous: a loaded machine slows the scripts' pauses down, never up.
constexpr std::chrono::seconds bound{120};

template <typename T> T await(QCoro::Task<T> task)
{
    return TestSupport::await(std::move(task), bound);
}

template <typename E, typename T> E awaitFailure(QCoro::Task<T> task)
{
    return TestSupport::awaitFailure<E>(std::move(task), bound);
}

} // namespace

namespace {

// Pieces of the state a case starts from, inside the namespaces.
const QByteArray nameFileUp = "mkdir -p /run/wireguard; echo utun3 >/run/wireguard/tavrovpn.name; ";
const QByteArray wireguardGo = "(exec -a 'wireguard-go utun3' sleep 600) & echo $! >/run/dummy.pid; ";
const QByteArray sockets = "mkdir -p /run/wireguard; touch /run/wireguard/utun3.sock /run/wireguard/utun7.sock; ";
const QByteArray halfDefaultRoutes
    = "ip link set lo up; ip route add 0.0.0.0/1 dev lo; ip route add 128.0.0.0/1 dev lo; ";

const QString config = QStringLiteral("[Interface]\nPrivateKey = aGVsbG8=\nAddress = 10.8.0.2/32\n");

const QString connectFailurePrefix = QStringLiteral("Could not start the VPN tunnel within 15 seconds. ");

} // namespace

class TunnelRunTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_log;
    QString m_home;
    int m_case = 0;

    VpnTunnelService::Environment environment() const
    {
        VpnTunnelService::Environment env;
        env.wgQuickCandidates = {fakeWgQuick()};
        env.bashCandidates = {QStringLiteral("/usr/bin/bash"), QStringLiteral("/bin/bash")};
        env.home = m_home;
        return env;
    }

    QString confFile() const { return m_home + QStringLiteral("/Library/Application Support/TavroVPN/tavrovpn.conf"); }

    // The calls made while the script ran (osascript's own record left out),
    // each as its fields joined by blanks; the state after it, by key.
    QStringList calls() const
    {
        QStringList found;
        for (const QStringList &record : readLog(m_log))
            if (record.value(0) != u"osascript" && record.value(0) != u"after")
                found.append(record.join(u' '));
        return found;
    }

    // calls() without the one call of the background command, which may come
    // at any point (disconnect starts wg-quick down and goes on at once).
    QStringList callsBesides(const QString &background) const
    {
        QStringList found = calls();
        if (found.count(background) != 1)
            return QStringList{QStringLiteral("not exactly one call: ") + background} + found;
        found.removeOne(background);
        return found;
    }

    QMap<QString, QString> after() const
    {
        QMap<QString, QString> state;
        for (const QStringList &record : recordsOf(readLog(m_log), {QStringLiteral("after")}))
            for (const QString &field : record.mid(1))
                state.insert(field.section(u'=', 0, 0), field.section(u'=', 1));
        return state;
    }

    void prepare(const QByteArray &setup, const QByteArray &wgUp, const QByteArray &wgDown)
    {
        qputenv("TAVRO_FAKE_SETUP", setup);
        qputenv("TAVRO_FAKE_WG_UP", wgUp);
        qputenv("TAVRO_FAKE_WG_DOWN", wgDown);
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the scripts run in namespaces of their own, which needs root");
        QVERIFY(m_dir.isValid());
    }

    void init()
    {
        ++m_case;
        clearFakeSettings();
        setPathFront({fakesDir() + QStringLiteral("/osascript-bin")});
        m_log = m_dir.filePath(QStringLiteral("log%1").arg(m_case));
        m_home = m_dir.filePath(QStringLiteral("home%1").arg(m_case));
        qputenv("TAVRO_FAKE_LOG", QFile::encodeName(m_log));
    }

    void cleanupTestCase()
    {
        // Everything happened inside the namespaces.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/run/dummy.pid")));
    }

    void connectScript_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QByteArray>("wgUp");
        QTest::addColumn<QByteArray>("wgDown");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<bool>("forcedCleanUp");
        QTest::addColumn<double>("leastSeconds");

        QTest::newRow("no earlier tunnel") << QByteArray() << QByteArray("0.2") << QByteArray() << true << false << 2.0;
        QTest::newRow("tunnel already up")
            << nameFileUp + wireguardGo << QByteArray("0.2") << QByteArray("0.3") << true << false << 2.0;
        QTest::newRow("stale name file") << nameFileUp + wireguardGo + sockets << QByteArray("0.2")
                                         << QByteArray("never") << true << true << 3.0;
        QTest::newRow("name file at the fifth test")
            << QByteArray() << QByteArray("1.8") << QByteArray() << true << false << 3.8;
        QTest::newRow("name file gone during the pause")
            << QByteArray() << QByteArray("0.3:1.5") << QByteArray() << false << false << 2.0;
    }

    void connectScript()
    {
        QFETCH(QByteArray, setup);
        QFETCH(QByteArray, wgUp);
        QFETCH(QByteArray, wgDown);
        QFETCH(bool, succeeds);
        QFETCH(bool, forcedCleanUp);
        QFETCH(double, leastSeconds);
        prepare(setup, wgUp, wgDown);

        VpnTunnelService service(environment());
        QElapsedTimer timer;
        timer.start();
        if (succeeds) {
            await(service.connect(config));
        } else {
            const auto failure = awaitFailure<VpnConnectException>(service.connect(config));
            QVERIFY2(failure.message().startsWith(connectFailurePrefix + QStringLiteral("0:")),
                qPrintable(failure.message()));
            QVERIFY2(failure.message().endsWith(QStringLiteral("non-zero status. (1)")), qPrintable(failure.message()));
        }
        QVERIFY(timer.elapsed() >= qint64(leastSeconds * 1000));

        QStringList expected{QStringLiteral("wg-quick down ") + confFile()};
        if (forcedCleanUp)
            expected << QStringLiteral("pkill -9 -f wireguard-go utun");
        expected << QStringLiteral("wg-quick up ") + confFile();
        QCOMPARE(calls(), expected);

        const QMap<QString, QString> state = after();
        QCOMPARE(state.value(QStringLiteral("status")), succeeds ? QStringLiteral("0") : QStringLiteral("1"));
        QCOMPARE(state.value(QStringLiteral("name")), succeeds ? QStringLiteral("present") : QStringLiteral("absent"));
        if (setup.contains("wireguard-go"))
            QCOMPARE(
                state.value(QStringLiteral("dummy")), forcedCleanUp ? QStringLiteral("dead") : QStringLiteral("alive"));
        if (setup.contains("sock"))
            QCOMPARE(state.value(QStringLiteral("socks")), QStringLiteral("0"));
    }

    // About 15 seconds of polling.
    void connectTimesOut()
    {
        prepare({}, "never", {});
        VpnTunnelService service(environment());
        QElapsedTimer timer;
        timer.start();
        const auto failure = awaitFailure<VpnConnectException>(service.connect(config));
        QVERIFY(timer.elapsed() >= 15000);
        QVERIFY2(
            failure.message().startsWith(connectFailurePrefix + QStringLiteral("0:")), qPrintable(failure.message()));
        QVERIFY2(failure.message().endsWith(QStringLiteral("execution error: The command exited with a non-zero "
                                                           "status. (1)")),
            qPrintable(failure.message()));
        QCOMPARE(calls(),
            (QStringList{QStringLiteral("wg-quick down ") + confFile(), QStringLiteral("wg-quick up ") + confFile()}));
        QCOMPARE(after().value(QStringLiteral("name")), QStringLiteral("absent"));
    }

    void disconnectScript_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QByteArray>("wgDown");
        QTest::addColumn<bool>("forcedCleanUp");

        QTest::newRow("name file gone at once")
            << nameFileUp + wireguardGo + sockets + halfDefaultRoutes << QByteArray("0") << false;
        QTest::newRow("no tunnel up") << QByteArray() << QByteArray() << false;
        // About 10 seconds of polling.
        QTest::newRow("down never removes the name file")
            << nameFileUp + wireguardGo + sockets + halfDefaultRoutes << QByteArray("never") << true;
    }

    void disconnectScript()
    {
        QFETCH(QByteArray, setup);
        QFETCH(QByteArray, wgDown);
        QFETCH(bool, forcedCleanUp);
        prepare(setup, {}, wgDown);

        VpnTunnelService service(environment());
        QElapsedTimer timer;
        timer.start();
        await(service.disconnect());
        if (forcedCleanUp)
            QVERIFY(timer.elapsed() >= 10000);

        QStringList expected;
        if (forcedCleanUp)
            expected << QStringLiteral("pkill -9 -f wireguard-go utun");
        expected << QStringLiteral("route -n delete -net 0.0.0.0/1")
                 << QStringLiteral("route -n delete -net 128.0.0.0/1");
        QCOMPARE(callsBesides(QStringLiteral("wg-quick down ") + confFile()), expected);

        const QMap<QString, QString> state = after();
        QCOMPARE(state.value(QStringLiteral("status")), QStringLiteral("0"));
        QCOMPARE(state.value(QStringLiteral("name")), QStringLiteral("absent"));
        QCOMPARE(state.value(QStringLiteral("routes")), QStringLiteral("0"));
        if (!setup.isEmpty()) {
            QCOMPARE(
                state.value(QStringLiteral("dummy")), forcedCleanUp ? QStringLiteral("dead") : QStringLiteral("alive"));
            QCOMPARE(state.value(QStringLiteral("socks")), forcedCleanUp ? QStringLiteral("0") : QStringLiteral("2"));
        }
    }

    // Home folders that would break out of the quoting if any layer were
    // missing. The fake osascript decodes strictly, real bash runs the
    // script, and the log must hold exactly the intended calls on the
    // intended file: any injected command would add a record.
    void hostileHomeFolders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("connecting");

        const QString inject = QStringLiteral("echo INJECTED >>\"$TAVRO_FAKE_LOG\"");
        QTest::newRow("single quote") << QStringLiteral("it's") << false;
        QTest::newRow("closing the quote") << QStringLiteral("x'; ") + inject + QStringLiteral("; '") << false;
        QTest::newRow("double quote") << QStringLiteral("say \"hi\" ") + inject << false;
        QTest::newRow("backslashes") << QStringLiteral("back\\slash\\") << false;
        QTest::newRow("escaped double quote")
            << QStringLiteral("\\\" & (do shell script \\\"") + inject + QStringLiteral("\\\") & \\\"") << false;
        QTest::newRow("command substitution") << QStringLiteral("$(") + inject + QStringLiteral(")") << false;
        QTest::newRow("backticks") << QStringLiteral("`") + inject + QStringLiteral("`") << false;
        QTest::newRow("newline") << QStringLiteral("line\n") + inject + QStringLiteral("\n") << false;
        QTest::newRow("carriage return and tab") << QStringLiteral("a\r\tb") << false;
        QTest::newRow("everything, connecting") << QStringLiteral("a'b\"c\\d$(") + inject + QStringLiteral(")`")
                + inject + QStringLiteral("`\n'; ") + inject
                + QStringLiteral("; '\\") << true;
    }

    void hostileHomeFolders()
    {
        QFETCH(QString, folder);
        QFETCH(bool, connecting);
        m_home = m_dir.filePath(QStringLiteral("hostile%1/").arg(m_case)) + folder + QStringLiteral("/user");
        prepare(connecting ? QByteArray() : nameFileUp, "0.1", "0");

        VpnTunnelService service(environment());
        if (connecting) {
            await(service.connect(config));
            QFile file(confFile());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(file.readAll()), config);
            QCOMPARE(calls(),
                (QStringList{
                    QStringLiteral("wg-quick down ") + confFile(), QStringLiteral("wg-quick up ") + confFile()}));
        } else {
            await(service.disconnect());
            QCOMPARE(callsBesides(QStringLiteral("wg-quick down ") + confFile()),
                (QStringList{QStringLiteral("route -n delete -net 0.0.0.0/1"),
                    QStringLiteral("route -n delete -net 128.0.0.0/1")}));
        }
        // wg-quick got the path as one argument, exactly.
        const QList<QStringList> wgQuick = recordsOf(readLog(m_log), {QStringLiteral("wg-quick")});
        QVERIFY(!wgQuick.isEmpty());
        QCOMPARE(wgQuick.first().size(), 3);
        QCOMPARE(wgQuick.first().at(2), confFile());
    }
};

QTEST_GUILESS_MAIN(TunnelRunTest)
#include "tst_tunnel_run.moc"
