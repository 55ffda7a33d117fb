// The tunnel service around its scripts: finding the tools, placing and
// writing the configuration file, the chmod and osascript children, and how
// osascript's outcome becomes a failure. osascript is the fake, told to
// succeed, cancel or fail without running anything; the scripts themselves
// run for real in tst_tunnel_run.

#include "await_task.h"
#include "services/tunnel_scripts.h"
#include "services/vpn_tunnel_service.h"
#include "tunnel_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace TunnelFixture;
using TestSupport::await;
using TestSupport::awaitFailure;

namespace {

// A fixed WireGuard-style text used as the connect payload. Tests compare the written file against
// it exactly and hash its UTF-8 bytes, so any edit to it changes the expected osascript statement
// automatically.
const QString someConfig
    = QStringLiteral("[Interface]\nPrivateKey = aGVsbG8=\nAddress = 10.8.0.2/32\n\n[Peer]\n"
                     "PublicKey = d29ybGQ=\nEndpoint = 203.0.113.5:51820\nAllowedIPs = 0.0.0.0/0\n");

// Returns a marker instead of an empty string when the file cannot be opened. That way a missing
// file never compares equal to an expected text, including an empty one.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    return QString::fromUtf8(file.readAll());
}

// The mkpath result is ignored on purpose: if the folder cannot be made, open fails and the
// function returns false. Truncate drops any longer earlier content, and the result is true only
// when every byte was written.
bool writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Reports only the permission bits, including setuid, setgid and sticky, masked with 07777, or -1
// when stat fails. stat follows symlinks. A file at 0600 yields 384, which the tests compare
// against the octal literal 0600.
int modeOf(const QString &path)
{
    // Zero-initialised so no field holds garbage if stat fails partway.
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

// Each test function and each data row gets its own numbered folders, tools, home and log, under
// one temporary directory. Nothing left by one case can be found by the next.
class TunnelServiceTest : public QObject
{
    Q_OBJECT

private:
    // Deleted with everything under it when the test object is destroyed.
    QTemporaryDir m_dir;
    // Per-case file that the fakes append their records to; readLog and recordsOf parse it.
    QString m_log;
    // Home handed to the service. Some tests overwrite it before calling environment() or
    // confFile(), which both read it at call time.
    QString m_home;
    // Incremented in init before each case, so the first case uses suffix 1.
    int m_case = 0;

    // Two candidates per tool under the case's own folder; which of them exist
    // is up to the test.
    VpnTunnelService::Environment environment() const
    {
        VpnTunnelService::Environment env;
        // The case number keeps candidates apart, e.g. case 3 gives tools3/first/wg-quick and
        // tools3/second/wg-quick.
        const QString tools = m_dir.filePath(QStringLiteral("tools%1").arg(m_case));
        env.wgQuickCandidates = {tools + QStringLiteral("/first/wg-quick"), tools + QStringLiteral("/second/wg-quick")};
        env.bashCandidates = {tools + QStringLiteral("/first/bash"), tools + QStringLiteral("/second/bash")};
        env.home = m_home;
        return env;
    }

    // Creates parent folders and writes a two-line shell script at each path. A failed write is
    // recorded as a test failure.
    static void install(const QStringList &paths)
    {
        for (const QString &path : paths)
            QVERIFY(writeText(path, "#!/bin/sh\n"));
    }

    // Installs the first candidate of each tool, so tests that do not exercise lookup see both
    // tools at index 0. m_home must already hold the wanted value.
    VpnTunnelService::Environment installedEnvironment()
    {
        VpnTunnelService::Environment env = environment();
        install({env.wgQuickCandidates.first(), env.bashCandidates.first()});
        return env;
    }

    // Expected configuration path under the current m_home.
    QString confFile() const { return m_home + QStringLiteral("/Library/Application Support/TavroVPN/tavrovpn.conf"); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Runs before every test function and every data row. It puts the osascript fake first on
    // PATH, points the fakes at a fresh log, and resets the fake to succeed, because
    // osascriptOutcomes changes that mode.
    void init()
    {
        ++m_case;
        clearFakeSettings();
        setPathFront({fakesDir() + QStringLiteral("/osascript-bin")});
        m_log = m_dir.filePath(QStringLiteral("log%1").arg(m_case));
        m_home = m_dir.filePath(QStringLiteral("home%1/user").arg(m_case));
        qputenv("TAVRO_FAKE_LOG", QFile::encodeName(m_log));
        qputenv("TAVRO_FAKE_OSASCRIPT_MODE", "succeed");
    }

    // The two list columns are candidate indexes to install. The two int columns are the index the
    // service should end up with.
    void toolLookup_data()
    {
        QTest::addColumn<QList<int>>("wgQuickInstalled");
        QTest::addColumn<QList<int>>("bashInstalled");
        QTest::addColumn<int>("wgQuickFound");
        QTest::addColumn<int>("bashFound");

        // Indexes into the candidate lists; -1 is none.
        QTest::newRow("both candidates") << QList<int>{0, 1} << QList<int>{0, 1} << 0 << 0;
        // The first candidate is missing, so lookup must fall through to the second.
        QTest::newRow("only the second") << QList<int>{1} << QList<int>{1} << 1 << 1;
        // wg-quick is found and kept even though the connect then fails on bash.
        QTest::newRow("wg-quick without bash") << QList<int>{1} << QList<int>{} << 1 << -1;
        QTest::newRow("neither") << QList<int>{} << QList<int>{} << -1 << -1;
        // bash is installed at index 0 but is never looked up, so bashPath stays empty.
        QTest::newRow("bash without wg-quick") << QList<int>{} << QList<int>{0} << -1 << -1;
    }

    void toolLookup()
    {
        QFETCH(QList<int>, wgQuickInstalled);
        QFETCH(QList<int>, bashInstalled);
        QFETCH(int, wgQuickFound);
        QFETCH(int, bashFound);

        const VpnTunnelService::Environment env = environment();
        for (int i : wgQuickInstalled)
            install({env.wgQuickCandidates.at(i)});
        for (int i : bashInstalled)
            install({env.bashCandidates.at(i)});
        VpnTunnelService service(env);

        // A connect can only succeed when both tools were found.
        const bool succeeds = wgQuickFound >= 0 && bashFound >= 0;
        if (succeeds) {
            await(service.connect(someConfig));
            QCOMPARE(readText(confFile()), someConfig);
        } else {
            // A failed lookup must stop before anything else: no home folder, no child process,
            // and the disconnect needs the tools too.
            const auto failure = awaitFailure<VpnToolMissingException>(service.connect(someConfig));
            QCOMPARE(failure.message(),
                QStringLiteral("WireGuard tools aren't installed. Open Terminal and run: brew "
                               "install wireguard-tools, then try connecting again."));
            QCOMPARE(failure.text(), failure.message());
            QVERIFY2(!QFileInfo::exists(m_home), "nothing is created when a tool is missing");
            QVERIFY(readLog(m_log).isEmpty());
            QVERIFY_THROWS_EXCEPTION(VpnToolMissingException, await(service.disconnect()));
        }
        // bash is looked up only after wg-quick was found.
        QCOMPARE(service.wgQuickPath(), wgQuickFound < 0 ? QString() : env.wgQuickCandidates.at(wgQuickFound));
        QCOMPARE(service.bashPath(), bashFound < 0 ? QString() : env.bashCandidates.at(bashFound));
    }

    // Only a candidate that exists as a file counts, whether reached directly or through a
    // symlink. A symlink to nothing and a folder are skipped.
    void candidateKinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("found");
        QTest::newRow("file") << QStringLiteral("file") << true;
        QTest::newRow("link to a file") << QStringLiteral("link") << true;
        QTest::newRow("dangling link") << QStringLiteral("dangling") << false;
        QTest::newRow("folder") << QStringLiteral("folder") << false;
    }

    void candidateKinds()
    {
        QFETCH(QString, kind);
        QFETCH(bool, found);
        const VpnTunnelService::Environment env = environment();
        const QString candidate = env.wgQuickCandidates.first();
        // The parent must exist before QFile::link can create the symlink at the candidate path.
        QVERIFY(QDir().mkpath(QFileInfo(candidate).path()));
        // The link target is outside the tool folders and, in the dangling case, is never created.
        const QString target = m_dir.filePath(QStringLiteral("target%1").arg(m_case));
        if (kind == u"file")
            install({candidate});
        else if (kind == u"folder")
            QVERIFY(QDir().mkpath(candidate));
        else
            QVERIFY(QFile::link(target, candidate));
        // The target is written after the link exists. This still works because the link is only
        // followed when the service looks it up.
        if (kind == u"link")
            install({target});

        VpnTunnelService service(env);
        // The resolved path is the candidate itself, not the link target.
        if (found)
            QCOMPARE(await(service.resolveWgQuickPath()), candidate);
        else
            QVERIFY_THROWS_EXCEPTION(VpnToolMissingException, await(service.resolveWgQuickPath()));
    }

    // Nothing is remembered after a failure; a found path is kept even when
    // the tool goes away.
    void installedAfterAFailureRemovedAfterSuccess()
    {
        const VpnTunnelService::Environment env = environment();
        VpnTunnelService service(env);
        // Nothing is installed yet. The failed lookup must not be cached, or the next connect
        // would fail too.
        QVERIFY_THROWS_EXCEPTION(VpnToolMissingException, await(service.connect(someConfig)));

        // Second wg-quick, first bash: the service must pick index 1 for one tool and index 0 for
        // the other.
        install({env.wgQuickCandidates.at(1), env.bashCandidates.at(0)});
        await(service.connect(someConfig));
        QCOMPARE(service.wgQuickPath(), env.wgQuickCandidates.at(1));

        // A candidate earlier in the list appearing later changes nothing.
        install({env.wgQuickCandidates.at(0)});
        // The found files are deleted. disconnect still succeeds with the cached paths because the
        // osascript fake never runs the script it is given.
        QVERIFY(QFile::remove(env.wgQuickCandidates.at(1)));
        QVERIFY(QFile::remove(env.bashCandidates.at(0)));
        await(service.disconnect());
        QCOMPARE(service.wgQuickPath(), env.wgQuickCandidates.at(1));
        QCOMPARE(service.bashPath(), env.bashCandidates.at(0));
        // One call from the connect, one from the disconnect. Field 2 of each record is the
        // statement passed after -e.
        const QList<QStringList> calls = recordsOf(readLog(m_log), {QStringLiteral("osascript")});
        QCOMPARE(calls.size(), 2);
        QVERIFY(calls.last().at(2).contains(
            QStringLiteral("; then   (%1 %2 down ").arg(env.bashCandidates.at(0), env.wgQuickCandidates.at(1))));
    }

    // The statement handed to osascript is exactly the one built for the
    // paths found and the SHA-256 of the text written, as two arguments.
    void osascriptGetsTheStatement()
    {
        // Records are program, -e, statement. The expected values are rebuilt with the same
        // TunnelScripts functions and these paths. The connect script receives the SHA-256 and the
        // UTF-8 byte count; for example, é counts as two bytes.
        const VpnTunnelService::Environment env = installedEnvironment();
        VpnTunnelService service(env);
        await(service.connect(someConfig));
        await(service.disconnect());
        const TunnelScripts::Paths paths{env.bashCandidates.first(), env.wgQuickCandidates.first(), confFile(),
            QStringLiteral("/var/run/wireguard/tavrovpn.name")};
        const QList<QStringList> calls = recordsOf(readLog(m_log), {QStringLiteral("osascript")});
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0),
            (QStringList{QStringLiteral("osascript"), QStringLiteral("-e"),
                *TunnelScripts::administratorStatement(TunnelScripts::connectScript(paths,
                    {QCryptographicHash::hash(someConfig.toUtf8(), QCryptographicHash::Sha256),
                        someConfig.toUtf8().size()}))}));
        QCOMPARE(calls.at(1),
            (QStringList{QStringLiteral("osascript"), QStringLiteral("-e"),
                *TunnelScripts::administratorStatement(TunnelScripts::disconnectScript(paths))}));
    }

    void folderCreatedWithItsParents()
    {
        // Set before installedEnvironment so the service receives a home two folders deep, none of
        // which exist yet.
        m_home = m_dir.filePath(QStringLiteral("deep%1/er/home").arg(m_case));
        VpnTunnelService service(installedEnvironment());
        // Asking for the path is enough to create the folder, as the next line checks.
        QCOMPARE(await(service.confFilePath()), confFile());
        QVERIFY(QFileInfo(QFileInfo(confFile()).path()).isDir());

        // Removed by the user: disconnect (which writes nothing) creates it again.
        QVERIFY(QDir(m_dir.filePath(QStringLiteral("deep%1").arg(m_case))).removeRecursively());
        // The disconnect recreates the folder, so the folder is checked on each call, not only the
        // first time. The configuration file itself is not created.
        await(service.disconnect());
        QVERIFY(QFileInfo(QFileInfo(confFile()).path()).isDir());
        QVERIFY(!QFileInfo::exists(confFile()));
    }

    // A null home unsets HOME, while an empty one sets it to the empty string. The test relies on
    // the isNull/isEmpty difference. An absolute value is prefixed with a per-case base, so
    // "/env-home" becomes <base>/env-home.
    void homeFolder_data()
    {
        QTest::addColumn<bool>("fromEnvironment");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<bool>("usable");
        QTest::newRow("HOME") << true << QByteArray("/env-home") << true;
        QTest::newRow("HOME unset") << true << QByteArray() << false;
        QTest::newRow("HOME empty") << true << QByteArray("") << false;
        QTest::newRow("HOME relative") << true << QByteArray("relative/home") << false;
        // An explicitly given empty home is refused rather than replaced by HOME.
        QTest::newRow("given empty") << false << QByteArray("") << false;
    }

    void homeFolder()
    {
        QFETCH(bool, fromEnvironment);
        QFETCH(QByteArray, home);
        QFETCH(bool, usable);

        VpnTunnelService::Environment env = installedEnvironment();
        const QByteArray savedHome = qgetenv("HOME");
        const QString base = m_dir.filePath(QStringLiteral("envhome%1").arg(m_case));
        if (fromEnvironment) {
            // Clearing the given home makes the service fall back to HOME.
            env.home.reset();
            if (home.isNull())
                qunsetenv("HOME");
            else
                qputenv("HOME", home.startsWith('/') ? QFile::encodeName(base) + home : home);
        } else {
            env.home = QString::fromUtf8(home);
        }
        VpnTunnelService service(env);
        // The working directory is moved into the temporary dir, so a relative home would create
        // "relative" there, where the failure branch looks for it.
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        if (usable) {
            // For the HOME row this is base + "/env-home" + "/Library/Application Support/" plus
            // the app folder name.
            QCOMPARE(await(service.confDir()),
                base + QString::fromUtf8(home) + QStringLiteral("/Library/Application Support/TavroVPN"));
        } else {
            // Home problems surface as FileSystemFailure from connect, before any folder is made
            // or any child runs.
            const auto failure = awaitFailure<FileSystemFailure>(service.connect(someConfig));
            QVERIFY2(failure.text().contains(QStringLiteral("home folder")), qPrintable(failure.text()));
            QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("relative"))));
            // An empty home with the suffix appended would point at the root Library folder.
            QVERIFY(!QFileInfo::exists(QStringLiteral("/Library/Application Support/TavroVPN")));
            QVERIFY(readLog(m_log).isEmpty());
        }
        QDir::setCurrent(cwd);
        qputenv("HOME", savedHome);
    }

    void twoConnectsKeepOnlyTheSecondText()
    {
        VpnTunnelService service(installedEnvironment());
        // The first text is someConfig plus twenty comment lines, far longer than the second. Any
        // leftover bytes would show if the second write did not truncate.
        await(service.connect(someConfig + QStringLiteral("# a much longer first text\n").repeated(20)));
        await(service.connect(QStringLiteral("[Interface]\n# second \u00e9\n")));
        // The second text is 23 characters but 24 UTF-8 bytes; it must come back intact as UTF-8.
        QCOMPARE(readText(confFile()), QStringLiteral("[Interface]\n# second \u00e9\n"));
        QCOMPARE(modeOf(confFile()), 0600);

        // It stays after a disconnect, untouched.
        await(service.disconnect());
        // The disconnect must neither rewrite nor re-permission the file.
        QCOMPARE(readText(confFile()), QStringLiteral("[Interface]\n# second \u00e9\n"));
        QCOMPARE(modeOf(confFile()), 0600);
    }

    // The file is private before chmod runs: the fake chmod records the mode
    // it found and changes nothing.
    void fileIsPrivateFromTheFirstByte_data()
    {
        // -1 means no file exists beforehand. Otherwise a file with that looser mode is left at
        // the path.
        QTest::addColumn<int>("existingMode");
        QTest::newRow("new file, umask 0") << -1;
        QTest::newRow("existing 0644 file") << 0644;
        QTest::newRow("existing 0666 file") << 0666;
    }

    void fileIsPrivateFromTheFirstByte()
    {
        QFETCH(int, existingMode);
        VpnTunnelService service(installedEnvironment());
        if (existingMode >= 0) {
            // The old text is longer than "new\n", so any byte it leaves behind would break the
            // comparison.
            QVERIFY(writeText(confFile(), "old text that is longer than the new one, to be cut off completely\n"));
            QCOMPARE(::chmod(QFile::encodeName(confFile()).constData(), mode_t(existingMode)), 0);
        }
        // The chmod fake is found first. It records the mode it saw and changes nothing, so a
        // final 0600 must come from the service's own write.
        setPathFront({fakesDir() + QStringLiteral("/chmod-bin"), fakesDir() + QStringLiteral("/osascript-bin")});
        // With umask 0 nothing masks the mode the service asks for when creating the file. The
        // restore happens only after the await returns.
        const mode_t savedMask = ::umask(0);
        await(service.connect(QStringLiteral("new\n")));
        ::umask(savedMask);

        QCOMPARE(readText(confFile()), QStringLiteral("new\n"));
        QCOMPARE(modeOf(confFile()), 0600);
        const QList<QStringList> chmods = recordsOf(readLog(m_log), {QStringLiteral("chmod")});
        QCOMPARE(chmods.size(), 1);
        // Record fields: program, the mode argument "600", the file, then the mode the fake
        // observed.
        QCOMPARE(chmods.first(),
            (QStringList{QStringLiteral("chmod"), QStringLiteral("600"), confFile(), QStringLiteral("before=600\n")}));
        // chmod failing does not stop the connect.
        QCOMPARE(recordsOf(readLog(m_log), {QStringLiteral("osascript")}).size(), 1);
    }

    void programsThatCannotStart()
    {
        VpnTunnelService service(installedEnvironment());

        // No chmod: the file is written, then the connect fails.
        setPathOnly({fakesDir() + QStringLiteral("/osascript-bin")});
        // PATH holds only the osascript fake folder, so chmod cannot start. The failure names it.
        const auto noChmod = awaitFailure<ProcessStartFailure>(service.connect(someConfig));
        QVERIFY2(noChmod.text().contains(QStringLiteral("chmod")), qPrintable(noChmod.text()));
        // The file was already written, and at 0600, before chmod was attempted.
        QCOMPARE(readText(confFile()), someConfig);
        QCOMPARE(modeOf(confFile()), 0600);
        // Not reaching osascript shows that a chmod start failure ends the connect.
        QVERIFY(readLog(m_log).isEmpty());

        // No osascript.
        setPathOnly({QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
        // The disconnect skips chmod and reaches the osascript step, which cannot start from this
        // PATH.
        const auto noOsascript = awaitFailure<ProcessStartFailure>(service.disconnect());
        QVERIFY2(noOsascript.text().contains(QStringLiteral("osascript")), qPrintable(noOsascript.text()));
        // The connect fails the same way on this PATH.
        QVERIFY_THROWS_EXCEPTION(ProcessStartFailure, await(service.connect(someConfig)));
    }

    void fileSystemFailures()
    {
        VpnTunnelService service(installedEnvironment());
        // A file where the folder should be.
        QVERIFY(writeText(m_home + QStringLiteral("/Library/Application Support"), "not a folder"));
        // A plain file sits where a folder on the configuration path must go, so folder creation
        // fails.
        const auto noFolder = awaitFailure<FileSystemFailure>(service.connect(someConfig));
        QVERIFY2(noFolder.text().contains(QStringLiteral("Could not create the folder")), qPrintable(noFolder.text()));

        // A folder where the file should be.
        QVERIFY(QFile::remove(m_home + QStringLiteral("/Library/Application Support")));
        // Creates a folder at the exact path of the configuration file, so the folder step
        // succeeds but opening the file fails.
        QVERIFY(QDir().mkpath(confFile()));
        const auto noFile = awaitFailure<FileSystemFailure>(service.connect(someConfig));
        QVERIFY2(noFile.text().startsWith(QStringLiteral("Could not open the VPN configuration file ")),
            qPrintable(noFile.text()));
        // Neither failure ran chmod or osascript.
        QVERIFY(readLog(m_log).isEmpty());
    }

    // A configuration that would run commands as administrator is refused
    // before anything is written or run; a missing tool is reported first.
    void hookLinesAreRefusedBeforeAnythingHappens()
    {
        // A second [Interface] section with an indented, lower-camel "postUp" line. Detection must
        // not depend on letter case, indentation or being in the first section.
        const QString hostile = someConfig + QStringLiteral("[Interface]\n  postUp = touch /tmp/owned\n");
        // Without tools the missing-tool error wins over the hook check.
        VpnTunnelService missing(environment());
        QVERIFY_THROWS_EXCEPTION(VpnToolMissingException, await(missing.connect(hostile)));

        VpnTunnelService service(installedEnvironment());
        const auto refused = awaitFailure<VpnConnectException>(service.connect(hostile));
        QCOMPARE(refused.message(), TunnelScripts::hookCommandsMessage());
        QVERIFY(refused.message().contains(QStringLiteral("will not be run as administrator")));
        // The refusal comes before the home folder is even created.
        QVERIFY(!QFileInfo::exists(m_home));
        QVERIFY(readLog(m_log).isEmpty());

        // An earlier configuration stays as it was.
        await(service.connect(someConfig));
        // After a good connect, a refused one must leave both the file and the osascript count as
        // they were.
        QVERIFY_THROWS_EXCEPTION(VpnConnectException, await(service.connect(hostile)));
        // Still the earlier text, so the refused text was never written.
        QCOMPARE(readText(confFile()), someConfig);
        QCOMPARE(recordsOf(readLog(m_log), {QStringLiteral("osascript")}).size(), 1);
    }

    void homeWithControlCharactersIsRefused()
    {
        // The home path contains a BEL control character.
        m_home = m_dir.filePath(QStringLiteral("bell%1\a/user").arg(m_case));
        VpnTunnelService service(installedEnvironment());
        // Refused with the unsafe-path message before the file is written or any child runs.
        const auto connectFailure = awaitFailure<VpnConnectException>(service.connect(someConfig));
        QCOMPARE(connectFailure.message(), TunnelScripts::unsafePathMessage());
        QVERIFY(!QFileInfo::exists(confFile()));
        QVERIFY(readLog(m_log).isEmpty());
        // The disconnect script does without the user's file, so such a home
        // does not keep a tunnel up.
        await(service.disconnect());
        // Only the disconnect reached osascript.
        QCOMPARE(recordsOf(readLog(m_log), {QStringLiteral("osascript")}).size(), 1);
    }

    // Columns: direction, the fake's mode, what it prints on standard error, and the exact message
    // expected.
    void osascriptOutcomes_data()
    {
        QTest::addColumn<bool>("connecting");
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<QString>("message");

        // The cancel mode alone yields the connect-side cancel message.
        QTest::newRow("connect cancelled") << true << QByteArray("cancel") << QByteArray()
                                           << QStringLiteral("The macOS authorization prompt was cancelled.");
        QTest::newRow("disconnect cancelled")
            << false << QByteArray("cancel") << QByteArray()
            << QStringLiteral("The macOS authorization prompt was cancelled \u2014 the VPN tunnel may still be "
                              "running. Try disconnecting again.");
        // An empty error gives the generic message for each direction, with nothing appended.
        QTest::newRow("connect, empty error") << true << QByteArray("fail") << QByteArray()
                                              << QStringLiteral("Could not start the VPN tunnel within 15 seconds.");
        QTest::newRow("disconnect, empty error")
            << false << QByteArray("fail") << QByteArray() << QStringLiteral("Could not fully stop the VPN tunnel.");
        // An upper-case cancel text is not a cancellation. The generic message is kept, and the
        // error follows after a space with its leading spaces and trailing newline trimmed.
        QTest::newRow("connect, other letter case")
            << true << QByteArray("fail") << QByteArray("  execution error: USER CANCELED. (-128)\n")
            << QStringLiteral(
                   "Could not start the VPN tunnel within 15 seconds. execution error: USER CANCELED. (-128)");
        // An error ending in "(65)" maps to the configuration-changed message without the raw text
        // appended.
        QTest::newRow("connect, root's copy differs")
            << true << QByteArray("fail")
            << QByteArray("0:1203: execution error: The command exited with a non-zero status. (65)\n")
            << QStringLiteral("The VPN configuration changed while waiting for authorization. The VPN tunnel was not "
                              "changed.");
        // "User canceled" anywhere in the error, not only at its start, counts as a cancellation.
        QTest::newRow("disconnect, cancel text in the middle")
            << false << QByteArray("fail") << QByteArray("prompt: User canceled by policy")
            << QStringLiteral("The macOS authorization prompt was cancelled \u2014 the VPN tunnel may still be "
                              "running. Try disconnecting again.");
    }

    void osascriptOutcomes()
    {
        QFETCH(bool, connecting);
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, standardError);
        QFETCH(QString, message);
        // Read by the osascript fake when it runs, so these can be set before the service is
        // built.
        qputenv("TAVRO_FAKE_OSASCRIPT_MODE", mode);
        qputenv("TAVRO_FAKE_OSASCRIPT_STDERR", standardError);
        VpnTunnelService service(installedEnvironment());
        const auto failure
            = awaitFailure<VpnConnectException>(connecting ? service.connect(someConfig) : service.disconnect());
        QCOMPARE(failure.message(), message);
        QCOMPARE(failure.text(), message);
        // osascript runs after the file is written, so a failed connect still leaves the new text
        // at 0600.
        if (connecting) {
            QCOMPARE(readText(confFile()), someConfig);
            QCOMPARE(modeOf(confFile()), 0600);
        }
    }
};

// Runs the slots under a QCoreApplication with no GUI. The moc include that follows is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TunnelServiceTest)
#include "tst_tunnel_service.moc"
