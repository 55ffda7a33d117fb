// scripts/run.sh run by real bash: the display check, starting the app
// against a given backend, and starting the development backend for it.
// The app is a stand-in script that records what it was given and asks the
// backend for something; the backend is the real program.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class RunScriptTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void refusesWithoutDisplay();
    void usesGivenBackend();
    void startsAndStopsDevelopmentBackend();
    void demoTunnelWithRealEndpoint();
    void demoTunnelFallsBack();

private:
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };
    Run run(const QProcessEnvironment &environment, const QStringList &wrapper = {});
    QProcessEnvironment environment() const;
    QString recorded() const;

    std::unique_ptr<QTemporaryDir> dir_;
};

void RunScriptTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // A build folder with a stand-in app and the real backend.
    const QString build = dir_->filePath("build");
    QVERIFY(QDir().mkpath(build + "/host") && QDir().mkpath(build + "/devserver"));
    QVERIFY(QFile::link(QStringLiteral(DEVSERVER_PROGRAM), build + "/devserver/tavrovpn-devserver"));
    QFile app(build + "/host/TavroVPN");
    QVERIFY(app.open(QIODevice::WriteOnly));
    app.write(R"sh(#!/bin/bash
{
    echo "api=$TAVROVPN_API_BASE_URL"
    echo "web=${TAVROVPN_WEB_URL-unset}"
    if [[ $TAVROVPN_API_BASE_URL =~ ^http://127\.0\.0\.1:([0-9]+)/api$ ]]; then
        exec 3<>"/dev/tcp/127.0.0.1/${BASH_REMATCH[1]}"
        printf 'GET /api/servers HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
        echo "reply=$(head -n 1 <&3)"
    fi
    if [ -n "${RECORD_TUNNEL:-}" ]; then
        echo "tunnel=$(wg show tavrovpn-dev listen-port 2>&1) $(ip -br -4 address show dev tavrovpn-dev 2>&1)"
    fi
} >"$(dirname "$0")/../../recorded"
exit 3
)sh");
    app.close();
    QVERIFY(app.setPermissions(app.permissions() | QFile::ExeOwner));
}

QProcessEnvironment RunScriptTest::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("TAVROVPN_API_BASE_URL");
    environment.insert("DISPLAY", ":99");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("HOME", dir_->filePath("home"));
    environment.insert("XDG_DATA_HOME", dir_->filePath("data"));
    environment.insert("TAVROVPN_WEB_URL", "https://web.example.test");
    environment.insert("TAVRO_BUILD_DIR", dir_->filePath("build"));
    environment.insert("TAVRO_SKIP_BUILD", "1");
    // The backend's WireGuard endpoint only where a test asks for it (in a
    // namespace of its own).
    environment.insert("TAVRO_DEMO_TUNNEL", "0");
    return environment;
}

RunScriptTest::Run RunScriptTest::run(const QProcessEnvironment &environment, const QStringList &wrapper)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    if (wrapper.isEmpty())
        process.start("bash", {QStringLiteral(RUN_SCRIPT)});
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList{QStringLiteral(RUN_SCRIPT)});
    Run result;
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString RunScriptTest::recorded() const
{
    QFile file(dir_->filePath("recorded"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void RunScriptTest::refusesWithoutDisplay()
{
    QProcessEnvironment environment = this->environment();
    environment.remove("DISPLAY");
    const Run result = run(environment);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("xvfb-run -a "), qPrintable(result.err));
    QVERIFY(result.err.contains("DISPLAY"));
    QVERIFY(recorded().isEmpty());

    // A Wayland session is a display too.
    environment.insert("WAYLAND_DISPLAY", "wayland-0");
    QCOMPARE(run(environment).exitCode, 3);
}

void RunScriptTest::usesGivenBackend()
{
    QProcessEnvironment environment = this->environment();
    environment.insert("TAVROVPN_API_BASE_URL", "https://api.example.test/api");
    const Run result = run(environment);
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(recorded(), QStringLiteral("api=https://api.example.test/api\nweb=https://web.example.test\n"));
    QVERIFY(!result.out.contains("Listening on"));
    QVERIFY(!QFile::exists(dir_->filePath("data/tavrovpn-devserver")));
}

void RunScriptTest::startsAndStopsDevelopmentBackend()
{
    const Run result = run(environment());
    QCOMPARE(result.exitCode, 3); // the app's own exit code
    QVERIFY2(result.out.contains(QRegularExpression(R"(Password: \S+\n)")), qPrintable(result.out));
    QVERIFY(result.out.contains("Email:    demo@example.com"));
    QVERIFY2(result.out.contains("The demo's VPN tunnel will not carry traffic: TAVRO_DEMO_TUNNEL=0 is set.\n"),
        qPrintable(result.out));

    const auto match = QRegularExpression(
        R"(^api=http://127\.0\.0\.1:(\d+)/api\nweb=https://web\.example\.test\nreply=HTTP/1\.1 401 )")
                           .match(recorded());
    QVERIFY2(match.hasMatch(), qPrintable(recorded()));
    QVERIFY(QFile::exists(dir_->filePath("data/tavrovpn-devserver/devserver.sqlite3")));

    // The backend ended with the script.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, match.captured(1).toUShort());
    QVERIFY(!socket.waitForConnected(5000));
}

// As root, in a namespace of its own (network, mounts, processes; a tmpfs over
// /run for WireGuard's control sockets): the backend brings up its endpoint
// on loopback while the app runs and takes it down when the app ends.
void RunScriptTest::demoTunnelWithRealEndpoint()
{
    if (geteuid() != 0)
        QSKIP("the backend's WireGuard endpoint needs root");
    QProcessEnvironment environment = this->environment();
    environment.remove("TAVRO_DEMO_TUNNEL");
    environment.insert("RECORD_TUNNEL", "1");
    const QString inside = QStringLiteral(
        "mount -t tmpfs tmpfs /run && ip link set lo up && { bash \"$1\"; echo \"exit=$?\"; }; "
        "ip link show dev tavrovpn-dev >/dev/null 2>&1 && echo left || echo gone");
    const Run result = run(environment,
        {"timeout", "-s", "KILL", "80", "unshare", "--net", "--mount", "--pid", "--fork", "--kill-child",
            "--mount-proc", "--propagation", "private", "bash", "-c", inside, "run-in-namespace"});
    QVERIFY2(result.out.endsWith("exit=3\ngone\n"), qPrintable(result.out + result.err));
    QVERIFY2(!result.out.contains("will not carry traffic"), qPrintable(result.out));
    QVERIFY2(result.out.contains("WireGuard endpoint: interface tavrovpn-dev, UDP port 51820"), qPrintable(result.out));
    QVERIFY2(recorded().contains("\ntunnel=51820 tavrovpn-dev "), qPrintable(recorded()));
    QVERIFY2(recorded().contains(" 10.77.1.1/32 "), qPrintable(recorded()));
}

// An interface of that name exists already (an earlier backend was killed):
// the backend refuses it, and the demo runs without a tunnel that carries
// traffic, saying so.
void RunScriptTest::demoTunnelFallsBack()
{
    if (geteuid() != 0)
        QSKIP("the backend's WireGuard endpoint needs root");
    QProcessEnvironment environment = this->environment();
    environment.remove("TAVRO_DEMO_TUNNEL");
    const QString inside = QStringLiteral(
        "mount -t tmpfs tmpfs /run && ip link set lo up && ip link add tavrovpn-dev type veth peer name other && "
        "{ bash \"$1\"; echo \"exit=$?\"; }");
    const Run result = run(environment,
        {"timeout", "-s", "KILL", "80", "unshare", "--net", "--mount", "--pid", "--fork", "--kill-child",
            "--mount-proc", "--propagation", "private", "bash", "-c", inside, "run-in-namespace"});
    QVERIFY2(result.out.endsWith("exit=3\n"), qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains("The demo's VPN tunnel will not carry traffic: the backend's WireGuard endpoint "
                                 "did not start (above).\n"),
        qPrintable(result.out));
    QVERIFY2(result.err.contains("a network interface named tavrovpn-dev exists already"), qPrintable(result.err));
    QVERIFY2(QRegularExpression(R"(^api=http://127\.0\.0\.1:\d+/api\n)").match(recorded()).hasMatch(),
        qPrintable(recorded()));
}

QTEST_GUILESS_MAIN(RunScriptTest)
#include "tst_run_script.moc"
