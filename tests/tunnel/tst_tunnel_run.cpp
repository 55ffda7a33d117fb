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
#include "services/process_runner.h"
#include "services/tunnel_scripts.h"
#include "services/vpn_tunnel_service.h"
#include "tunnel_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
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
const QString oldConfig = QStringLiteral("[Interface]\nPrivateKey = b2xkIGtleQ==\nAddress = 10.8.0.9/32\n");

const QString connectFailurePrefix = QStringLiteral("Could not start the VPN tunnel within 15 seconds. ");

// root's copy as the scripts name it, and how the fake osascript reports its
// folder and file when they are as they should be.
const QString copyFile = QStringLiteral("/var/run/tavrovpn/tavrovpn.conf");
const QString safeFolder = QStringLiteral("directory:700:root");
const QString safeCopy = QStringLiteral("regular file:600:root");

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    return QString::fromUtf8(file.readAll());
}

bool writeText(const QString &path, const QString &text, bool append = false)
{
    QFile file(path);
    return file.open(append ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate))
        && file.write(text.toUtf8()) >= 0;
}

// Watches a file for being opened or read, by anyone in any namespace.
class OpenWatch
{
public:
    explicit OpenWatch(const QString &path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool valid() const { return m_fd >= 0 && m_watch >= 0; }
    // The number of events since the last call.
    int events()
    {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return count;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                ++count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd = -1;
    int m_watch = -1;
};

// The command lines of all processes on the machine (every namespace).
QStringList commandLines()
{
    QStringList lines;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!entry.front().isDigit())
            continue;
        QFile file(proc.filePath(entry + QStringLiteral("/cmdline")));
        if (file.open(QIODevice::ReadOnly))
            lines.append(QString::fromUtf8(file.readAll().replace('\0', ' ')));
    }
    return lines;
}

} // namespace

class TunnelRunTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_log;
    QString m_home;
    // The folder that the fake osascript puts over /run for this case.
    QString m_run;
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
    // root's folder and copy as seen from here.
    QString hostCopyFolder() const { return m_run + QStringLiteral("/tavrovpn"); }
    QString hostCopy() const { return hostCopyFolder() + QStringLiteral("/tavrovpn.conf"); }

    // root's copy left by an earlier connect.
    void placeRootCopy(const QString &text)
    {
        QVERIFY(QDir().mkpath(hostCopyFolder()));
        QCOMPARE(::chmod(QFile::encodeName(hostCopyFolder()).constData(), 0700), 0);
        QVERIFY(writeText(hostCopy(), text));
        QCOMPARE(::chmod(QFile::encodeName(hostCopy()).constData(), 0600), 0);
    }

    QList<QStringList> hooksRun() const { return recordsOf(readLog(m_log), {QStringLiteral("hook")}); }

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
        m_run = m_dir.filePath(QStringLiteral("run%1").arg(m_case));
        QVERIFY(QDir().mkpath(m_run));
        qputenv("TAVRO_FAKE_LOG", QFile::encodeName(m_log));
        qputenv("TAVRO_FAKE_RUN", QFile::encodeName(m_run));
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

        QStringList expected{QStringLiteral("wg-quick down ") + copyFile};
        if (forcedCleanUp)
            expected << QStringLiteral("pkill -9 -f wireguard-go utun");
        expected << QStringLiteral("wg-quick up ") + copyFile;
        QCOMPARE(calls(), expected);

        const QMap<QString, QString> state = after();
        QCOMPARE(state.value(QStringLiteral("copydir")), safeFolder);
        QCOMPARE(state.value(QStringLiteral("copy")), safeCopy);
        QCOMPARE(state.value(QStringLiteral("incoming")), QStringLiteral("absent"));
        QCOMPARE(readText(hostCopy()), config);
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
            (QStringList{QStringLiteral("wg-quick down ") + copyFile, QStringLiteral("wg-quick up ") + copyFile}));
        QCOMPARE(after().value(QStringLiteral("name")), QStringLiteral("absent"));
    }

    void disconnectScript_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<bool>("rootCopy");
        QTest::addColumn<QByteArray>("wgDown");
        QTest::addColumn<bool>("forcedCleanUp");

        QTest::newRow("name file gone at once")
            << nameFileUp + wireguardGo + sockets + halfDefaultRoutes << true << QByteArray("0") << false;
        QTest::newRow("no tunnel up") << QByteArray() << true << QByteArray() << false;
        // About 10 seconds of polling.
        QTest::newRow("down never removes the name file")
            << nameFileUp + wireguardGo + sockets + halfDefaultRoutes << true << QByteArray("never") << true;
        // A tunnel brought up before root kept a copy: no wg-quick down, no
        // wait, straight to the forced clean-up.
        QTest::newRow("no root copy, tunnel up")
            << nameFileUp + wireguardGo + sockets + halfDefaultRoutes << false << QByteArray("0") << true;
        QTest::newRow("no root copy, no tunnel") << QByteArray() << false << QByteArray() << false;
    }

    void disconnectScript()
    {
        QFETCH(QByteArray, setup);
        QFETCH(bool, rootCopy);
        QFETCH(QByteArray, wgDown);
        QFETCH(bool, forcedCleanUp);
        prepare(setup, {}, wgDown);
        if (rootCopy)
            placeRootCopy(config);

        VpnTunnelService service(environment());
        QElapsedTimer timer;
        timer.start();
        await(service.disconnect());
        if (forcedCleanUp && rootCopy)
            QVERIFY(timer.elapsed() >= 10000);

        QStringList expected;
        if (forcedCleanUp)
            expected << QStringLiteral("pkill -9 -f wireguard-go utun");
        expected << QStringLiteral("route -n delete -net 0.0.0.0/1")
                 << QStringLiteral("route -n delete -net 128.0.0.0/1");
        if (rootCopy)
            QCOMPARE(callsBesides(QStringLiteral("wg-quick down ") + copyFile), expected);
        else
            QCOMPARE(calls(), expected);

        const QMap<QString, QString> state = after();
        QCOMPARE(state.value(QStringLiteral("status")), QStringLiteral("0"));
        QCOMPARE(state.value(QStringLiteral("name")), QStringLiteral("absent"));
        QCOMPARE(state.value(QStringLiteral("routes")), QStringLiteral("0"));
        if (!setup.isEmpty()) {
            QCOMPARE(
                state.value(QStringLiteral("dummy")), forcedCleanUp ? QStringLiteral("dead") : QStringLiteral("alive"));
            QCOMPARE(state.value(QStringLiteral("socks")), forcedCleanUp ? QStringLiteral("0") : QStringLiteral("2"));
        }
        // The copy stays for the next connect's wg-quick down.
        QCOMPARE(state.value(QStringLiteral("copy")), rootCopy ? safeCopy : QStringLiteral("absent"));
        // The user's file was never there to be read.
        QVERIFY(!QFileInfo::exists(confFile()));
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
            // root read exactly this file: any other path fails the check.
            await(service.connect(config));
            QCOMPARE(readText(confFile()), config);
            QCOMPARE(readText(hostCopy()), config);
            QCOMPARE(calls(),
                (QStringList{QStringLiteral("wg-quick down ") + copyFile, QStringLiteral("wg-quick up ") + copyFile}));
        } else {
            placeRootCopy(config);
            await(service.disconnect());
            QCOMPARE(callsBesides(QStringLiteral("wg-quick down ") + copyFile),
                (QStringList{QStringLiteral("route -n delete -net 0.0.0.0/1"),
                    QStringLiteral("route -n delete -net 128.0.0.0/1")}));
        }
        // wg-quick got root's copy as one argument, exactly.
        const QList<QStringList> wgQuick = recordsOf(readLog(m_log), {QStringLiteral("wg-quick")});
        QVERIFY(!wgQuick.isEmpty());
        QCOMPARE(wgQuick.first().size(), 3);
        QCOMPARE(wgQuick.first().at(2), copyFile);
    }

    // Whatever stands where root's folder should be, root ends up with a
    // folder of its own, mode 700, and writes nothing through a link.
    void rootFolderIsMadeSafe_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("nothing") << QStringLiteral("nothing");
        QTest::newRow("link to a user's folder") << QStringLiteral("link");
        QTest::newRow("folder of another user") << QStringLiteral("foreign");
        QTest::newRow("a file") << QStringLiteral("file");
        QTest::newRow("root's folder, open to all") << QStringLiteral("open");
        QTest::newRow("root's folder with a planted link") << QStringLiteral("planted");
    }

    void rootFolderIsMadeSafe()
    {
        QFETCH(QString, kind);
        prepare({}, "0.1", {});
        const QString victimFolder = m_dir.filePath(QStringLiteral("victim%1").arg(m_case));
        const QString victim = victimFolder + QStringLiteral("/tavrovpn.conf.new");
        QVERIFY(QDir().mkpath(victimFolder));
        QVERIFY(writeText(victim, QStringLiteral("untouched\n")));
        const QByteArray folder = QFile::encodeName(hostCopyFolder());
        if (kind == u"link") {
            QVERIFY(QFile::link(victimFolder, hostCopyFolder()));
        } else if (kind == u"foreign" || kind == u"open" || kind == u"planted") {
            QVERIFY(QDir().mkpath(hostCopyFolder()));
            QCOMPARE(::chmod(folder.constData(), kind == u"planted" ? 0700 : 0777), 0);
            if (kind == u"foreign")
                QCOMPARE(::chown(folder.constData(), 65534, 65534), 0);
            if (kind != u"open")
                QVERIFY(QFile::link(victim, hostCopyFolder() + QStringLiteral("/tavrovpn.conf.new")));
        } else if (kind == u"file") {
            QVERIFY(writeText(hostCopyFolder(), QStringLiteral("a file\n")));
        }

        VpnTunnelService service(environment());
        await(service.connect(config));
        const QMap<QString, QString> state = after();
        QCOMPARE(state.value(QStringLiteral("copydir")), safeFolder);
        QCOMPARE(state.value(QStringLiteral("copy")), safeCopy);
        QCOMPARE(readText(hostCopy()), config);
        QCOMPARE(readText(victim), QStringLiteral("untouched\n"));
        QCOMPARE(calls(),
            (QStringList{QStringLiteral("wg-quick down ") + copyFile, QStringLiteral("wg-quick up ") + copyFile}));
    }

    // (a) After a connect, a program of the user's adds hook lines to the
    // user's file; the disconnect runs none of them.
    void hookAddedAfterConnect()
    {
        prepare({}, "0.1", "0");
        const QString marker = m_dir.filePath(QStringLiteral("pwned%1").arg(m_case));
        VpnTunnelService service(environment());
        await(service.connect(config));
        const QString hooks = QStringLiteral("PreDown = touch %1\nPostDown = touch %1\n").arg(marker);
        QVERIFY(writeText(confFile(), hooks, true));

        // The disconnect's own record.
        m_log += QStringLiteral("-down");
        qputenv("TAVRO_FAKE_LOG", QFile::encodeName(m_log));
        await(service.disconnect());
        QCOMPARE(callsBesides(QStringLiteral("wg-quick down ") + copyFile),
            (QStringList{
                QStringLiteral("route -n delete -net 0.0.0.0/1"), QStringLiteral("route -n delete -net 128.0.0.0/1")}));
        QCOMPARE(after().value(QStringLiteral("name")), QStringLiteral("absent"));
        QVERIFY(hooksRun().isEmpty());
        QVERIFY(!QFileInfo::exists(marker));
        QCOMPARE(readText(hostCopy()), config);
        QCOMPARE(readText(confFile()), config + hooks);

        // The fake wg-quick does run such lines from a file it is given, as
        // the real one does: the check above means something.
        prepare(nameFileUp, {}, "0");
        const std::optional<QString> statement = TunnelScripts::administratorStatement(QStringLiteral("/bin/bash ")
            + fakeWgQuick() + QStringLiteral(" down ") + TunnelScripts::shellQuoted(confFile()));
        QVERIFY(statement);
        const QString program = QStringLiteral("osascript");
        const ProcessResult result = await(runProcess(program, {QStringLiteral("-e"), *statement}));
        QVERIFY(result.succeeded());
        QCOMPARE(hooksRun().size(), 2);
        QVERIFY(QFileInfo::exists(marker));
    }

    // (b) The user's file changes while the prompt is open (here: before the
    // fake osascript runs the script): nothing is brought up, nothing else
    // runs, and a tunnel that was up stays up with root's earlier copy.
    void changedWhilePromptOpen_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("tunnelUp");
        QTest::newRow("hook line appended") << QStringLiteral("append") << false;
        QTest::newRow("hook line appended, tunnel up") << QStringLiteral("append") << true;
        QTest::newRow("text replaced, tunnel up") << QStringLiteral("replace") << true;
        QTest::newRow("link to another file, tunnel up") << QStringLiteral("link") << true;
        QTest::newRow("link to an endless device") << QStringLiteral("device") << false;
        QTest::newRow("file removed") << QStringLiteral("remove") << false;
    }

    void changedWhilePromptOpen()
    {
        QFETCH(QString, change);
        QFETCH(bool, tunnelUp);
        const QString marker = m_dir.filePath(QStringLiteral("pwned%1").arg(m_case));
        const QString other = m_dir.filePath(QStringLiteral("other%1.conf").arg(m_case));
        const QString hostile = config + QStringLiteral("PostUp = touch %1\n").arg(marker);
        QVERIFY(writeText(other, hostile));
        QByteArray setup = tunnelUp ? nameFileUp + wireguardGo : QByteArray();
        const QByteArray conf = TunnelScripts::shellQuoted(confFile()).toUtf8();
        if (change == u"append")
            setup += "printf 'PostUp = touch %s\\n' " + QFile::encodeName(marker) + " >>" + conf + "; ";
        else if (change == u"replace")
            setup += "cat " + QFile::encodeName(other) + " >" + conf + "; ";
        else if (change == u"link")
            setup += "ln -sf " + QFile::encodeName(other) + " " + conf + "; ";
        else if (change == u"device")
            setup += "ln -sf /dev/zero " + conf + "; ";
        else
            setup += "rm -f " + conf + "; ";
        prepare(setup, "0.1", "0");
        if (tunnelUp)
            placeRootCopy(oldConfig);

        VpnTunnelService service(environment());
        const auto failure = awaitFailure<VpnConnectException>(service.connect(config));
        QCOMPARE(failure.message(),
            QStringLiteral("The VPN configuration changed while waiting for authorization. The VPN tunnel was not "
                           "changed."));
        QCOMPARE(calls(), QStringList());
        QVERIFY(hooksRun().isEmpty());
        QVERIFY(!QFileInfo::exists(marker));
        const QMap<QString, QString> state = after();
        QCOMPARE(state.value(QStringLiteral("status")), QString::number(TunnelScripts::configChangedExitCode));
        QCOMPARE(state.value(QStringLiteral("name")), tunnelUp ? QStringLiteral("present") : QStringLiteral("absent"));
        if (tunnelUp)
            QCOMPARE(state.value(QStringLiteral("dummy")), QStringLiteral("alive"));
        QCOMPARE(state.value(QStringLiteral("copydir")), safeFolder);
        QCOMPARE(state.value(QStringLiteral("copy")), tunnelUp ? safeCopy : QStringLiteral("absent"));
        QCOMPARE(state.value(QStringLiteral("incoming")), QStringLiteral("absent"));
        if (tunnelUp)
            QCOMPARE(readText(hostCopy()), oldConfig);
    }

    // (c) The user's file becomes a link to another file before the
    // disconnect: root never opens it.
    void linkBeforeDisconnect()
    {
        prepare({}, "0.1", "0");
        VpnTunnelService service(environment());
        await(service.connect(config));

        const QString marker = m_dir.filePath(QStringLiteral("pwned%1").arg(m_case));
        const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere%1").arg(m_case));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString target = elsewhere + QStringLiteral("/tavrovpn.conf");
        QVERIFY(writeText(target, config + QStringLiteral("PostDown = touch %1\n").arg(marker)));
        QVERIFY(QFile::remove(confFile()));
        QVERIFY(QFile::link(target, confFile()));
        OpenWatch watch(target);
        QVERIFY(watch.valid());

        m_log += QStringLiteral("-down");
        qputenv("TAVRO_FAKE_LOG", QFile::encodeName(m_log));
        await(service.disconnect());
        QCOMPARE(watch.events(), 0);
        QCOMPARE(callsBesides(QStringLiteral("wg-quick down ") + copyFile),
            (QStringList{
                QStringLiteral("route -n delete -net 0.0.0.0/1"), QStringLiteral("route -n delete -net 128.0.0.0/1")}));
        QCOMPARE(after().value(QStringLiteral("name")), QStringLiteral("absent"));
        QVERIFY(hooksRun().isEmpty());
        QVERIFY(!QFileInfo::exists(marker));

        // The watch does see an open through the link.
        QCOMPARE(readText(confFile()).isEmpty(), false);
        QVERIFY(watch.events() > 0);
    }

    // The private key is on no process's command line at any moment of a
    // connect, the fake wg-quick's and the fake osascript's included.
    void privateKeyNeverOnACommandLine()
    {
        // wg-quick up runs for a second before the tunnel is up.
        prepare({}, "1", {});
        const QString key = QStringLiteral("c2VjcmV0LWtleS1vbmx5LWluLWEtZmlsZS0xMjM0NTY=");
        const QString secret = QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = 10.8.0.2/32\n").arg(key);
        QStringList leaked;
        bool sawUp = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (const QString &line : commandLines()) {
                if (line.contains(key))
                    leaked.append(line);
                if (line.contains(QStringLiteral("wg-quick up ") + copyFile))
                    sawUp = true;
            }
        });
        poll.start();
        VpnTunnelService service(environment());
        await(service.connect(secret));
        poll.stop();
        QVERIFY2(sawUp, "the scan never saw wg-quick up running");
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join(u'\n')));
        QCOMPARE(readText(hostCopy()), secret);
        QCOMPARE(after().value(QStringLiteral("name")), QStringLiteral("present"));
    }
};

QTEST_GUILESS_MAIN(TunnelRunTest)
#include "tst_tunnel_run.moc"
