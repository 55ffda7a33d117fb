// The texts handed to the administrator prompt and the checks made before
// anything runs as administrator: exact statements, quoting of awkward
// paths, refusal of wg-quick hook lines, and the messages of failed runs.

#include "services/tunnel_scripts.h"

#include <QCryptographicHash>
#include <QTest>

using namespace TunnelScripts;

// Registers both types with Qt's meta-type system so QTest::addColumn and QFETCH can carry them as
// columns of data-driven rows.
Q_DECLARE_METATYPE(TunnelScripts::Paths)
Q_DECLARE_METATYPE(TunnelScripts::Operation)

namespace {

// Shared fixture of the tool, configuration and name-file paths; its four fields leave the
// root-owned copy folder at the value the expected texts show as /var/run/tavrovpn. The blank in
// the configuration path makes it need quoting even in the common case.
const Paths typicalPaths{QStringLiteral("/opt/homebrew/bin/bash"), QStringLiteral("/opt/homebrew/bin/wg-quick"),
    QStringLiteral("/Users/example/Library/Application Support/TavroVPN/tavrovpn.conf"),
    QStringLiteral("/var/run/wireguard/tavrovpn.name")};

// Fifty-six bytes long (12 + 22 + 22), which is why the expected connect text reads `head -c 57`.
const QByteArray typicalConfig = "[Interface]\nPrivateKey = aGVsbG8=\nAddress = 10.8.0.2/32\n";

// Builds the digest the scripts embed: the SHA-256 of the bytes plus their length.
ConfigDigest digestOf(const QByteArray &bytes)
{
    // The length is what the connect script reads plus one, so the exact byte count matters here.
    return {QCryptographicHash::hash(bytes, QCryptographicHash::Sha256), bytes.size()};
}

// Computed once at static initialisation from typicalConfig, so changing that text changes both
// the hash and the head count in the expected connect text.
const ConfigDigest typicalDigest = digestOf(typicalConfig);

} // namespace

// Each slot pairs a `_data` table with a body run once per row; the expected texts are compared
// character for character, so any change to spacing, order or quoting in the scripts must be
// mirrored here.
class TunnelScriptsTest : public QObject
{
    Q_OBJECT

private slots:
    // Fixes the full connect statement for the fixture, which the finer checks below only sample.
    void connectStatementForATypicalHome()
    {
        // Order of steps: make sure the copy folder is a real directory owned by root with mode
        // 700, recreating it otherwise; copy at most length+1 bytes under umask 077; check the
        // hash, exiting 65 on mismatch; move the copy into place; bring any old tunnel down and
        // clear a stale name file; start the tunnel detached; then poll the name file 30 times at
        // 0.5 s (15 s) and recheck it after 2 s.
        const QString expected = QStringLiteral(
            "do shell script \"[ -d /var/run/tavrovpn ] && [ ! -L /var/run/tavrovpn ] && [ -O /var/run/tavrovpn ] || "
            "{ rm -rf /var/run/tavrovpn; mkdir -m 700 /var/run/tavrovpn || exit 1; }; chmod 700 /var/run/tavrovpn; "
            "rm -f /var/run/tavrovpn/tavrovpn.conf.new; (umask 077; head -c 57 '/Users/example/Library/Application "
            "Support/TavroVPN/tavrovpn.conf' 2>/dev/null >/var/run/tavrovpn/tavrovpn.conf.new); echo "
            "'1bb2e10fdd862a599fb9d589a7a42205e9706a483f2ca7b625177be91a07967d  /var/run/tavrovpn/tavrovpn.conf.new' "
            "| shasum -a 256 -c >/dev/null 2>&1 || { rm -f /var/run/tavrovpn/tavrovpn.conf.new; exit 65; }; mv -f "
            "/var/run/tavrovpn/tavrovpn.conf.new /var/run/tavrovpn/tavrovpn.conf; /opt/homebrew/bin/bash "
            "/opt/homebrew/bin/wg-quick down '/var/run/tavrovpn/tavrovpn.conf' >/dev/null 2>&1; if [ -f "
            "/var/run/wireguard/tavrovpn.name ]; then   pkill -9 -f 'wireguard-go utun' >/dev/null 2>&1;   rm -f "
            "/var/run/wireguard/tavrovpn.name /var/run/wireguard/utun*.sock >/dev/null 2>&1;   sleep 1; fi; "
            "(/opt/homebrew/bin/bash /opt/homebrew/bin/wg-quick up '/var/run/tavrovpn/tavrovpn.conf' >/dev/null "
            "2>&1) & disown; SUCCESS=0; i=0; while [ $i -lt 30 ]; do   [ -f /var/run/wireguard/tavrovpn.name ] && { "
            "SUCCESS=1; break; };   sleep 0.5;   i=$((i+1)); done; if [ $SUCCESS -eq 1 ]; then   sleep 2;   [ -f "
            "/var/run/wireguard/tavrovpn.name ] && exit 0 || exit 1; else   exit 1; fi\" with administrator "
            "privileges");
        // administratorStatement wraps the shell text in an AppleScript `do shell script` and
        // returns an optional, compared here through QCOMPARE's optional-to-value comparison.
        QCOMPARE(administratorStatement(connectScript(typicalPaths, typicalDigest)), expected);
    }

    // Fixes the full disconnect statement and checks that it ignores the user's configuration
    // path.
    void disconnectStatementForATypicalHome()
    {
        // If the root copy exists, wg-quick down runs detached and the name file is polled 20
        // times at 0.5 s (10 s); otherwise only the name file's presence decides. Any leftover
        // name file triggers the forced kill and socket cleanup. The two /1 routes are deleted
        // either way, and the script always exits 0.
        const QString expected = QStringLiteral(
            "do shell script \"if [ -f /var/run/tavrovpn/tavrovpn.conf ]; then   (/opt/homebrew/bin/bash "
            "/opt/homebrew/bin/wg-quick down '/var/run/tavrovpn/tavrovpn.conf' >/dev/null 2>&1) & disown; GONE=0; "
            "i=0; while [ $i -lt 20 ]; do   [ -f /var/run/wireguard/tavrovpn.name ] || { GONE=1; break; };   sleep "
            "0.5;   i=$((i+1)); done; else   GONE=0; [ -f /var/run/wireguard/tavrovpn.name ] || GONE=1; fi; if [ "
            "$GONE -eq 0 ]; then   pkill -9 -f 'wireguard-go utun' >/dev/null 2>&1;   rm -f "
            "/var/run/wireguard/tavrovpn.name /var/run/wireguard/utun*.sock >/dev/null 2>&1; fi; route -n delete "
            "-net 0.0.0.0/1 >/dev/null 2>&1; route -n delete -net 128.0.0.0/1 >/dev/null 2>&1; exit 0\" with "
            "administrator privileges");
        QCOMPARE(administratorStatement(disconnectScript(typicalPaths)), expected);
        // The disconnect script never names the user's file, whatever it is.
        Paths elsewhere = typicalPaths;
        // Only confFile changes, so equal output proves the disconnect text depends on the other
        // fields alone.
        elsewhere.confFile = QStringLiteral("/Users/other/x.conf");
        QCOMPARE(disconnectScript(elsewhere), disconnectScript(typicalPaths));
    }

    // The digest goes in as lower-case hex of the 32 bytes, and the copy is
    // read to one byte more than the app wrote.
    void digestAndLength_data()
    {
        // Each row pairs the configuration bytes with a fragment the connect script must contain.
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("piece");
        // With no bytes the length is 0, so head reads 1 byte; any byte present then makes the
        // copy's hash differ from the digest of the empty input.
        QTest::newRow("empty") << QByteArray()
                               << QStringLiteral(
                                      "head -c 1 '/Users/example/Library/Application Support/TavroVPN/"
                                      "tavrovpn.conf' 2>/dev/null >/var/run/tavrovpn/tavrovpn.conf.new); echo "
                                      "'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  "
                                      "/var/run/tavrovpn/tavrovpn.conf.new' | shasum");
        // 1024 bytes gives `head -c 1025`, checking that the count is the length plus one and is
        // not capped.
        QTest::newRow("one kibibyte") << QByteArray(1024, 'x') << QStringLiteral("head -c 1025 '");
    }

    // Builds the connect script straight from each row's digest.
    void digestAndLength()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, piece);
        // Uses connectScript without administratorStatement, so the fragments are plain shell text
        // with single backslashes.
        const QString script = connectScript(typicalPaths, digestOf(config));
        QVERIFY2(script.contains(piece), qPrintable(script));
        // Checks independently that the embedded hash is the lower-case hex form of the 32 digest
        // bytes, as toHex produces.
        QVERIFY(script.contains(QString::fromLatin1(digestOf(config).sha256.toHex())));
    }

    // Paths that hold characters special to the shell or to AppleScript: the
    // connect script hands the user's path to head only; root's paths go
    // into both scripts.
    void awkwardPathsAreQuoted_data()
    {
        // Each row gives the paths plus one expected fragment of the connect statement and one of
        // the disconnect statement.
        QTest::addColumn<Paths>("paths");
        QTest::addColumn<QString>("connectPiece");
        QTest::addColumn<QString>("disconnectPiece");

        const QString bash = QStringLiteral("/usr/local/bin/bash");
        const QString wg = QStringLiteral("/usr/local/bin/wg-quick");
        const QString name = QStringLiteral("/var/run/wireguard/tavrovpn.name");
        // Expected disconnect fragment for rows whose tool and copy paths need no quoting: plain
        // paths go in bare, while the copy path is always single-quoted.
        const QString plainDown = QStringLiteral("(/usr/local/bin/bash /usr/local/bin/wg-quick down "
                                                 "'/var/run/tavrovpn/tavrovpn.conf' >");
        // A single quote becomes '\'' for the shell, and the backslash is then doubled for the
        // AppleScript string, hence four backslashes in the C++ literal.
        QTest::newRow("single quote") << Paths{bash, wg, QStringLiteral("/Users/o'neil/x.conf"), name}
                                      << QStringLiteral("head -c 57 '/Users/o'\\\\''neil/x.conf' 2>/dev/null >")
                                      << plainDown;
        // Inside single quotes the shell needs no escaping here, but the AppleScript string does:
        // the double quote and the backslash each gain a backslash.
        QTest::newRow("double quote and backslash")
            << Paths{bash, wg, QStringLiteral("/Users/a\"b\\c/x.conf"), name}
            << QStringLiteral("head -c 57 '/Users/a\\\"b\\\\c/x.conf' 2>/dev/null >") << plainDown;
        // Single quotes keep $(...) and backticks literal, so the fragment shows them unchanged.
        QTest::newRow("command substitution")
            << Paths{bash, wg, QStringLiteral("/Users/$(reboot)`halt`/x.conf"), name}
            << QStringLiteral("head -c 57 '/Users/$(reboot)`halt`/x.conf' 2>/dev/null >") << plainDown;
        // Line feed, carriage return and tab turn into AppleScript's \n, \r and \t escapes inside
        // the quoted path, so the statement stays on one line.
        QTest::newRow("line feed, carriage return and tab")
            << Paths{bash, wg, QStringLiteral("/Users/a\nb\rc\td/x.conf"), name}
            << QStringLiteral("head -c 57 '/Users/a\\nb\\rc\\td/x.conf' 2>/dev/null >") << plainDown;
        // Tool paths are quoted only when needed: the blank forces quotes and the apostrophe gets
        // the same '\'' escape as user paths.
        QTest::newRow("tool paths with blanks and quotes")
            << Paths{QStringLiteral("/opt/my tools/bash"), QStringLiteral("/opt/it's/wg-quick"),
                   QStringLiteral("/x.conf"), name}
            << QStringLiteral("('/opt/my tools/bash' '/opt/it'\\\\''s/wg-quick' up '/var/run/tavrovpn/tavrovpn.conf' >")
            << QStringLiteral("('/opt/my tools/bash' '/opt/it'\\\\''s/wg-quick' down "
                              "'/var/run/tavrovpn/tavrovpn.conf' >");
        // The name file shows up in both polling loops: 30 rounds with && on connect and 20 rounds
        // with || on disconnect.
        QTest::newRow("name file with a blank")
            << Paths{bash, wg, QStringLiteral("/x.conf"), QStringLiteral("/run/wire guard/t.name")}
            << QStringLiteral("i=0; while [ $i -lt 30 ]; do   [ -f '/run/wire guard/t.name' ] &&")
            << QStringLiteral("i=0; while [ $i -lt 20 ]; do   [ -f '/run/wire guard/t.name' ] ||");
        // The fifth field replaces the copy folder everywhere, including the directory checks, rm
        // -rf, mkdir, chmod and the .new and .conf files built from it.
        QTest::newRow("root's folder with a blank and a quote")
            << Paths{bash, wg, QStringLiteral("/x.conf"), name, QStringLiteral("/run/it's mine")}
            << QStringLiteral("[ -d '/run/it'\\\\''s mine' ] && [ ! -L '/run/it'\\\\''s mine' ] && [ -O "
                              "'/run/it'\\\\''s mine' ] || { rm -rf '/run/it'\\\\''s mine'; mkdir -m 700 "
                              "'/run/it'\\\\''s mine' || exit 1; }; chmod 700 '/run/it'\\\\''s mine'; rm -f "
                              "'/run/it'\\\\''s mine/tavrovpn.conf.new'; (umask 077; head -c 57 '/x.conf' "
                              "2>/dev/null >'/run/it'\\\\''s mine/tavrovpn.conf.new'); echo '")
            << QStringLiteral("if [ -f '/run/it'\\\\''s mine/tavrovpn.conf' ]; then   (/usr/local/bin/bash "
                              "/usr/local/bin/wg-quick down '/run/it'\\\\''s mine/tavrovpn.conf' >");
        // Characters above ASCII pass through without escaping or refusal.
        QTest::newRow("non-ASCII stays as it is")
            << Paths{bash, wg, QStringLiteral("/Users/J\u00fcrgen \u5f20/x.conf"), name}
            << QStringLiteral("head -c 57 '/Users/J\u00fcrgen \u5f20/x.conf' 2>/dev/null >") << plainDown;
    }

    // Every row must still give a statement, and both tails are checked so quoting cannot cut the
    // script short.
    void awkwardPathsAreQuoted()
    {
        QFETCH(Paths, paths);
        QFETCH(QString, connectPiece);
        QFETCH(QString, disconnectPiece);
        // A non-empty optional means no character in the paths was refused.
        const std::optional<QString> connect = administratorStatement(connectScript(paths, typicalDigest));
        QVERIFY(connect);
        QVERIFY2(connect->contains(connectPiece), qPrintable(*connect));
        // The connect text ends in the else branch of its final check, so any truncation would
        // fail this.
        QVERIFY(connect->endsWith(QStringLiteral("exit 1; fi\" with administrator privileges")));
        const std::optional<QString> disconnect = administratorStatement(disconnectScript(paths));
        QVERIFY(disconnect);
        QVERIFY2(disconnect->contains(disconnectPiece), qPrintable(*disconnect));
        // The disconnect script always ends with exit 0, whatever happened before.
        QVERIFY(disconnect->endsWith(QStringLiteral("exit 0\" with administrator privileges")));
    }

    // Each row is one character administratorStatement must refuse: C0, DEL, C1, Unicode line
    // separator and an unpaired surrogate. The tab, line feed and carriage return escaped above
    // are not among them.
    void controlCharactersAreRefused_data()
    {
        QTest::addColumn<QString>("character");
        QTest::newRow("NUL") << QString(QChar(0));
        QTest::newRow("escape") << QStringLiteral("\x1b");
        QTest::newRow("vertical tab") << QStringLiteral("\v");
        QTest::newRow("delete") << QStringLiteral("\x7f");
        QTest::newRow("C1 control") << QString(QChar(0x85));
        QTest::newRow("line separator") << QString(QChar(0x2028));
        QTest::newRow("lone surrogate") << QString(QChar(0xd800));
    }

    // Puts the character into the user's path first, then into the copy folder, to show which
    // script each path reaches.
    void controlCharactersAreRefused()
    {
        QFETCH(QString, character);
        Paths paths = typicalPaths;
        // The character sits between ordinary letters, so a check limited to the start or end
        // would miss it.
        paths.confFile = QStringLiteral("/Users/a") + character + QStringLiteral("b/x.conf");
        QVERIFY(!administratorStatement(connectScript(paths, typicalDigest)));
        // The disconnect script does without the user's file.
        QVERIFY(administratorStatement(disconnectScript(paths)));
        // The copy folder appears in both scripts, so the disconnect statement now has to be
        // refused too.
        paths.copyFolder = QStringLiteral("/run/a") + character + QStringLiteral("b");
        QVERIFY(!administratorStatement(disconnectScript(paths)));
    }

    // Rows decide whether containsHookCommands must report a wg-quick hook key (PreUp, PostUp,
    // PreDown, PostDown) on a line.
    void hookCommands_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<bool>("refused");

        // Shared lines without any hook, so each row differs only in the line under test.
        const QString head = QStringLiteral("[Interface]\nPrivateKey = aGVsbG8=\nAddress = 10.8.0.2/32\n");
        const QString peer = QStringLiteral("[Peer]\nPublicKey = d29ybGQ=\nEndpoint = 203.0.113.5:51820\n"
                                            "AllowedIPs = 0.0.0.0/0\n");
        QTest::newRow("plain configuration") << head + peer << false;
        QTest::newRow("PostUp") << head + QStringLiteral("PostUp = touch /tmp/x\n") + peer << true;
        QTest::newRow("PreUp lower case") << head + QStringLiteral("preup=id\n") + peer << true;
        QTest::newRow("PreDown upper case") << head + QStringLiteral("PREDOWN =id\n") + peer << true;
        QTest::newRow("PostDown mixed case") << head + QStringLiteral("pOsTdOwN= id\n") + peer << true;
        QTest::newRow("leading blanks") << head + QStringLiteral("   PostUp = id\n") + peer << true;
        QTest::newRow("tabs around =") << head + QStringLiteral("\tPreUp\t=\tid\n") + peer << true;
        // A hook key alone on a line counts even without a value.
        QTest::newRow("no = at all") << head + QStringLiteral("PostUp\n") + peer << true;
        // A # after the key still counts; only a # that starts the line hides it.
        QTest::newRow("comment before =") << head + QStringLiteral("PostUp # = id\n") + peer << true;
        // CRLF and lone CR both end lines, so the key is found at a line start in either form.
        QTest::newRow("CRLF lines") << QStringLiteral("[Interface]\r\nPostUp = id\r\n") << true;
        QTest::newRow("CR lines") << QStringLiteral("[Interface]\rPostUp = id\r") << true;
        QTest::newRow("last line without line end") << head + QStringLiteral("PostDown = id") << true;
        // The NUL inside the key is disregarded rather than splitting it, so the line still counts
        // as a hook.
        QTest::newRow("NUL inside the key")
            << head + QStringLiteral("Post") + QChar(0) + QStringLiteral("Up = id\n") << true;
        // A leading byte order mark does not hide a hook on the first line.
        QTest::newRow("byte order mark") << QString(QChar(0xfeff)) + QStringLiteral("PreUp = id\n") << true;
        QTest::newRow("in a Peer section") << head + peer + QStringLiteral("PostUp = id\n") << true;
        // Lines starting with # are skipped even when no blank follows the #.
        QTest::newRow("commented out") << head + QStringLiteral("# PostUp = id\n#PreUp=id\n") + peer << false;
        // Matching is on the key at the line's start, so a hook name in another key's value is
        // allowed.
        QTest::newRow("other key with the word in its value")
            << head + QStringLiteral("DNS = 1.1.1.1 # PostUp = id\n") + peer << false;
        // The key must end at the hook name: a longer word or a blank inside the name does not
        // match.
        QTest::newRow("longer key") << head + QStringLiteral("PostUpDelay = 1\nPre Up = id\n") + peer << false;
        // An empty string has no lines and is not refused.
        QTest::newRow("empty") << QString() << false;
    }

    void hookCommands()
    {
        QFETCH(QString, config);
        QFETCH(bool, refused);
        QCOMPARE(containsHookCommands(config), refused);
    }

    // Rows map an operation and the captured standard error to the message shown to the user.
    void failureMessages_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<QString>("message");

        // The cancel text is recognised whatever the offset before it; for connect nothing was
        // started, so no warning follows.
        QTest::newRow("connect cancelled")
            << Operation::Connect << QByteArray("0:512: execution error: User canceled. (-128)\n")
            << QStringLiteral("The macOS authorization prompt was cancelled.");
        QTest::newRow("disconnect cancelled")
            << Operation::Disconnect << QByteArray("0:498: execution error: User canceled. (-128)\n")
            << QStringLiteral("The macOS authorization prompt was cancelled \u2014 the VPN tunnel may still be "
                              "running. Try disconnecting again.");
        // 15 seconds matches the connect script's 30 polls at 0.5 s; with no error text the
        // message stops there.
        QTest::newRow("connect failed, empty error")
            << Operation::Connect << QByteArray()
            << QStringLiteral("Could not start the VPN tunnel within 15 seconds.");
        // Error text of only whitespace counts as empty, so no detail is added.
        QTest::newRow("disconnect failed, blank error")
            << Operation::Disconnect << QByteArray(" \n\t") << QStringLiteral("Could not fully stop the VPN tunnel.");
        // Otherwise the detail is appended after one blank, trimmed of surrounding whitespace.
        QTest::newRow("connect failed, error trimmed")
            << Operation::Connect
            << QByteArray("\n 0:12: execution error: The command exited with a non-zero status. (1)\n")
            << QStringLiteral("Could not start the VPN tunnel within 15 seconds. 0:12: execution error: The command "
                              "exited with a non-zero status. (1)");
        // Exit status 65 is the connect script's hash-mismatch exit, so it gets its own message
        // instead of the timeout text.
        QTest::newRow("connect, the copy changed")
            << Operation::Connect
            << QByteArray("0:1203: execution error: The command exited with a non-zero status. (65)\n")
            << QStringLiteral("The VPN configuration changed while waiting for authorization. The VPN tunnel was not "
                              "changed.");
        // The disconnect script never uses 65, so here it is an ordinary failure with detail.
        QTest::newRow("disconnect ending in (65)")
            << Operation::Disconnect << QByteArray("execution error: The command exited with a non-zero status. (65)")
            << QStringLiteral("Could not fully stop the VPN tunnel. execution error: The command exited with a "
                              "non-zero status. (65)");
        // Only the exact status (65) matches; (165) shares the last characters but is not taken
        // for it.
        QTest::newRow("connect, other status")
            << Operation::Connect << QByteArray("execution error: The command exited with a non-zero status. (165)")
            << QStringLiteral("Could not start the VPN tunnel within 15 seconds. execution error: The command exited "
                              "with a non-zero status. (165)");
        // The cancel check is case-sensitive, so a different case falls through to the generic
        // failure message.
        QTest::newRow("other letter case is no cancel")
            << Operation::Disconnect << QByteArray("execution error: user canceled. (-128)")
            << QStringLiteral("Could not fully stop the VPN tunnel. execution error: user canceled. (-128)");
    }

    void failureMessages()
    {
        QFETCH(Operation, operation);
        QFETCH(QByteArray, standardError);
        QFETCH(QString, message);
        QCOMPARE(failureMessage(operation, standardError), message);
    }
};

// Runs the tests without a GUI application, as none of these functions need one.
QTEST_GUILESS_MAIN(TunnelScriptsTest)
#include "tst_tunnel_scripts.moc"
