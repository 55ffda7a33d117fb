// The fuzzers' seed corpora replayed through the same checks in the normal
// build, and the checks themselves put to the test: the statement check must
// catch a script that lets the home folder in unquoted, and the emulation of
// how wg-quick reads a configuration must agree with real bash.
#include "fuzz_checks.h"
#include "services/json_decoding.h"
#include "shell_words.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Check = std::optional<std::string> (*)(const std::uint8_t *, std::size_t);

Check checkFor(const QString &target)
{
    if (target == QLatin1String("decode"))
        return FuzzChecks::decodeReply;
    if (target == QLatin1String("hooks"))
        return FuzzChecks::hookScan;
    return FuzzChecks::privilegedStatement;
}

QStringList corpusFiles(const QString &target)
{
    const QDir dir(QStringLiteral(TAVRO_FUZZ_CORPUS) + u'/' + target);
    return dir.entryList(QDir::Files, QDir::Name);
}

QByteArray readCorpusFile(const QString &target, const QString &name)
{
    QFile file(QStringLiteral(TAVRO_FUZZ_CORPUS) + u'/' + target + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

TunnelScripts::Paths pathsFor(const QString &home)
{
    return {QStringLiteral("/opt/homebrew/bin/bash"), QStringLiteral("/opt/homebrew/bin/wg-quick"),
        FuzzChecks::confFileFor(home), QStringLiteral("/var/run/wireguard/tavrovpn.name")};
}

// The digest the scripts of these tests are built with.
const TunnelScripts::ConfigDigest someDigest = FuzzChecks::digestFor("[Interface]\nPrivateKey = aGVsbG8=\n");

// The connect script as it would come out if the path went in between single
// quotes without escaping its quotes, and the script text went into the
// AppleScript literal with or without escaping.
QString careless(const QString &home, bool escapeForAppleScript)
{
    TunnelScripts::Paths paths = pathsFor(QStringLiteral("/HOME"));
    QString script = TunnelScripts::connectScript(paths, someDigest);
    script.replace(QStringLiteral("/HOME"), home);
    if (escapeForAppleScript)
        return *TunnelScripts::administratorStatement(script);
    return QStringLiteral("do shell script \"") + script + QStringLiteral("\" with administrator privileges");
}

QString runBash(const QStringList &arguments, const QByteArray &input = {}, const QStringList &environment = {})
{
    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &assignment : environment)
        env.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
    bash.setProcessEnvironment(env);
    bash.start(QStringLiteral("bash"), arguments);
    bash.write(input);
    bash.closeWriteChannel();
    if (!bash.waitForFinished(60000))
        qFatal("bash did not finish");
    return QString::fromUtf8(bash.readAllStandardOutput()) + QString::fromUtf8(bash.readAllStandardError());
}

// What real bash runs for a script: every program the script names is a shell
// function that appends its name and arguments to a trace file, so nothing
// outside runs, and PATH leads nowhere, so a command slipped in through the
// home folder shows up as "command not found". The background wg-quick up
// keeps the pipe to cat open, so the trace is complete once cat ends. Each
// process writes a file of its own (bash writes a record holding a line feed
// in pieces, which must not interleave), and the records come back sorted:
// the background one may land anywhere.
struct Trace
{
    QStringList records;
    QString output;
};

Trace traceOf(const QString &script, const TunnelScripts::Paths &paths, const QString &traceFolder)
{
    QString definitions;
    for (const QString &program :
        {paths.bash, QStringLiteral("pkill"), QStringLiteral("rm"), QStringLiteral("sleep"), QStringLiteral("route"),
            QStringLiteral("mkdir"), QStringLiteral("chmod"), QStringLiteral("head"), QStringLiteral("mv")})
        definitions += QStringLiteral("function %1 { local r; printf -v r '%s\\037' \"$FUNCNAME\" \"$@\"; "
                                      "printf '%s\\036' \"$r\" >>\"$TAVRO_TRACE/$BASHPID\"; }\n")
                           .arg(program);
    // shasum records the lines it is given to check as well.
    definitions += QStringLiteral("function shasum { local r l; printf -v r '%s\\037' \"$FUNCNAME\" \"$@\"; "
                                  "while IFS= read -r l; do r+=\"$l\"$'\\037'; done; "
                                  "printf '%s\\036' \"$r\" >>\"$TAVRO_TRACE/$BASHPID\"; }\n");
    QDir(traceFolder).removeRecursively();
    if (!QDir().mkpath(traceFolder))
        qFatal("cannot create %s", qPrintable(traceFolder));
    Trace trace;
    trace.output
        = runBash({QStringLiteral("-c"), QStringLiteral("PATH=/nonexistent \"$BASH\" -c \"$TAVRO_SCRIPT\" 2>&1 | cat")},
            {}, {QStringLiteral("TAVRO_TRACE=") + traceFolder, QStringLiteral("TAVRO_SCRIPT=") + definitions + script});
    // "& disown" complains when the job has already ended, as the traced
    // wg-quick up may have; a real one runs on.
    trace.output.remove(
        QRegularExpression(QStringLiteral("^.*disown: current: no such job\n"), QRegularExpression::MultilineOption));
    const QDir folder(traceFolder);
    for (const QString &name : folder.entryList(QDir::Files)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(file.fileName()));
        trace.records += QString::fromUtf8(file.readAll()).split(QChar(0x1e), Qt::SkipEmptyParts);
    }
    trace.records.sort();
    return trace;
}

// Homes that must be written safely and keep their exact meaning.
const QStringList nastyHomes{
    QStringLiteral("/Users/o'brien"),
    QStringLiteral("/Users/a\"b"),
    QStringLiteral("/Users/a\\b\\"),
    QStringLiteral("/Users/$(echo injected)`echo injected`$HOME"),
    QStringLiteral("/Users/a'; echo injected; '"),
    QStringLiteral("/Users/a\necho injected\n"),
    QStringLiteral("/Users/a\tb\rc"),
    QStringLiteral("/Users/*/[a]?{b,c}~"),
    QStringLiteral("/Users/a\" & (do shell script \"id\") & \""),
    QStringLiteral("/Users/J\u00fcrgen \u65e5\u672c"),
};

} // namespace

class FuzzSeedsTest : public QObject
{
    Q_OBJECT

private slots:
    void replay_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("name");
        for (const QString &target : {QStringLiteral("decode"), QStringLiteral("hooks"), QStringLiteral("statement")}) {
            const QStringList files = corpusFiles(target);
            QVERIFY2(!files.isEmpty(), qPrintable(target));
            for (const QString &name : files)
                QTest::addRow("%s/%s", qPrintable(target), qPrintable(name)) << target << name;
        }
    }

    // Every seed passes the same check that the fuzzer applies.
    void replay()
    {
        QFETCH(QString, target);
        QFETCH(QString, name);
        const QByteArray input = readCorpusFile(target, name);
        const auto problem
            = checkFor(target)(reinterpret_cast<const std::uint8_t *>(input.constData()), std::size_t(input.size()));
        QVERIFY2(!problem, problem ? problem->c_str() : "");
    }

    // The ordered JSON object finds each new member by a linear search, so an
    // object with n members costs n²/2 string comparisons (40 000 members:
    // over 15 s). Such objects are refused before parsing; colons inside
    // strings and members of nested objects do not count toward the limit.
    void objectMemberLimit_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("refused");
        const auto object = [](int members, const QByteArray &value = "0") {
            QByteArray body = "{";
            for (int k = 0; k < members; ++k)
                body += (k ? ",\"m" : "\"m") + QByteArray::number(k) + "\":" + value;
            return body + "}";
        };
        QTest::newRow("at the limit") << object(JsonDecoding::maxMembers) << false;
        QTest::newRow("one over") << object(JsonDecoding::maxMembers + 1) << true;
        QTest::newRow("twelve thousand") << object(12000) << true;
        QTest::newRow("colons in a string") << ("{\"a\":\"" + QByteArray(5000, ':') + "\"}") << false;
        QTest::newRow("many small objects")
            << ("{\"d\":[" + QByteArray("{\"a\":{\"b\":1}},").repeated(3000) + "{}]}") << false;
        QTest::newRow("limit per object") << object(3, object(900)) << false;
    }
    void objectMemberLimit()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, refused);
        bool wasRefused = false;
        try {
            ApiClient::decode(200, {{"Content-Type", "application/json"}}, body);
        } catch (const DecodingFailure &) {
            wasRefused = true;
        }
        QCOMPARE(wasRefused, refused);
    }

    // The check on the privileged statement must see an injection when the
    // quoting is left out, or it proves nothing.
    void statementCheckCatchesCarelessQuoting_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<bool>("escapeForAppleScript");
        QTest::newRow("quote, command") << QStringLiteral("/Users/a'; rm -rf /; '") << true;
        QTest::newRow("quote, substitution") << QStringLiteral("/Users/a'$(id)'") << true;
        QTest::newRow("quote, comment") << QStringLiteral("/Users/a' #") << true;
        QTest::newRow("quote, extra word") << QStringLiteral("/Users/a' b '") << true;
        QTest::newRow("quote, glob") << QStringLiteral("/Users/'*'") << true;
        QTest::newRow("quote, background") << QStringLiteral("/Users/a' & id & '") << true;
        QTest::newRow("quote, redirection") << QStringLiteral("/Users/a' >/etc/x '") << true;
        QTest::newRow("quote, replacing root's copy")
            << QStringLiteral("/Users/a'; mv -f /tmp/x /var/run/tavrovpn/tavrovpn.conf; '") << true;
        QTest::newRow("quote, writing root's incoming copy")
            << QStringLiteral("/Users/a' >/var/run/tavrovpn/tavrovpn.conf.new '") << true;
        QTest::newRow("quote, a second check line") << QStringLiteral(
            "/Users/a'; echo 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  "
            "/var/run/tavrovpn/tavrovpn.conf.new") << true;
        QTest::newRow("AppleScript quote") << QStringLiteral("/Users/a\" & \"b") << false;
        QTest::newRow("AppleScript backslash") << QStringLiteral("/Users/a\\q") << false;
        QTest::newRow("raw line feed") << QStringLiteral("/Users/a\nb") << false;
    }

    void statementCheckCatchesCarelessQuoting()
    {
        QFETCH(QString, home);
        QFETCH(bool, escapeForAppleScript);
        const auto problem = FuzzChecks::checkStatement(
            careless(home, escapeForAppleScript), pathsFor(home), TunnelScripts::Operation::Connect, someDigest);
        QVERIFY2(problem, "the careless statement passed the check");
    }

    // The splitter reads the scripts the way bash does: bash -n accepts them,
    // and bash gives back exactly the configuration path for the quoted word.
    void nastyHomesSurviveRealBash_data()
    {
        QTest::addColumn<QString>("home");
        for (const QString &home : nastyHomes)
            QTest::newRow(qPrintable(home.toUtf8().toPercentEncoding("/ "))) << home;
    }

    void nastyHomesSurviveRealBash()
    {
        QFETCH(QString, home);
        const TunnelScripts::Paths paths = pathsFor(home);
        for (const auto operation : {TunnelScripts::Operation::Connect, TunnelScripts::Operation::Disconnect}) {
            const QString script = operation == TunnelScripts::Operation::Connect
                ? TunnelScripts::connectScript(paths, someDigest)
                : TunnelScripts::disconnectScript(paths);
            const std::optional<QString> statement = TunnelScripts::administratorStatement(script);
            QVERIFY(statement);
            const auto problem = FuzzChecks::checkStatement(*statement, paths, operation, someDigest);
            QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
            QCOMPARE(runBash({QStringLiteral("-n"), QStringLiteral("-c"), script}), QString());
            QCOMPARE(
                runBash({QStringLiteral("--posix"), QStringLiteral("-n"), QStringLiteral("-c"), script}), QString());

            // The disconnect script does without the user's file.
            if (operation == TunnelScripts::Operation::Disconnect) {
                QVERIFY(!script.contains(paths.confFile));
                continue;
            }
            // The word that the splitter takes for the path, evaluated by bash.
            const auto tokens = ShellWords::split(script).tokens;
            const auto conf = std::find_if(
                tokens.begin(), tokens.end(), [&](const ShellWords::Token &t) { return t.value == paths.confFile; });
            QVERIFY(conf != tokens.end());
            const QString echoed
                = runBash({QStringLiteral("-c"), QStringLiteral("printf '%s|' ") + conf->raw + QStringLiteral(";")});
            QCOMPARE(echoed, paths.confFile + u'|');
        }
    }

    // Real bash, running the script decoded from the statement, runs exactly
    // the programs and arguments it runs for an ordinary home, with only the
    // configuration path changed: for the nasty homes and for every seed
    // home that can be written, with the tunnel's name file there and not.
    void realBashRunsOnlyTheIntendedCommands_data()
    {
        QTest::addColumn<QByteArray>("input");
        for (const QString &home : nastyHomes)
            QTest::newRow(qPrintable(home.toUtf8().toPercentEncoding("/ "))) << QByteArray(1, '\0') + home.toUtf8();
        for (const QString &name : corpusFiles(QStringLiteral("statement"))) {
            const QByteArray input = readCorpusFile(QStringLiteral("statement"), name);
            TunnelScripts::Paths paths;
            FuzzChecks::homeFromInput(input, &paths);
            if (TunnelScripts::administratorStatement(
                    TunnelScripts::connectScript(paths, FuzzChecks::digestFor(input))))
                QTest::addRow("seed %s", qPrintable(name)) << input;
        }
    }

    void realBashRunsOnlyTheIntendedCommands()
    {
        QFETCH(QByteArray, input);
        QVERIFY(scratch.isValid());
        const QString traceFolder = scratch.filePath(QStringLiteral("trace"));
        TunnelScripts::Paths paths;
        FuzzChecks::homeFromInput(input, &paths);
        paths.nameFile = scratch.filePath(QStringLiteral("tavrovpn.name"));
        // root's folder with a copy in it, so that the disconnect script
        // takes wg-quick down on it.
        paths.copyFolder = scratch.filePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(paths.copyFolder));
        {
            QFile copy(TunnelScripts::copyFile(paths));
            QVERIFY(copy.open(QIODevice::WriteOnly));
        }
        TunnelScripts::Paths plain = paths;
        plain.confFile = FuzzChecks::confFileFor(QStringLiteral("/Users/tavro"));
        const TunnelScripts::ConfigDigest digest = FuzzChecks::digestFor(input);

        for (const auto operation : {TunnelScripts::Operation::Connect, TunnelScripts::Operation::Disconnect}) {
            const auto scriptFor = [operation, &digest](const TunnelScripts::Paths &p) {
                return operation == TunnelScripts::Operation::Connect ? TunnelScripts::connectScript(p, digest)
                                                                      : TunnelScripts::disconnectScript(p);
            };
            const std::optional<QString> statement = TunnelScripts::administratorStatement(scriptFor(paths));
            QVERIFY(statement);
            const std::optional<QString> script = ShellWords::scriptOfStatement(*statement);
            QVERIFY(script);
            for (const bool tunnelUp : {false, true}) {
                QFile::remove(paths.nameFile);
                if (tunnelUp) {
                    QFile name(paths.nameFile);
                    QVERIFY(name.open(QIODevice::WriteOnly));
                }
                // The ordinary home's trace, once per tool folder and case.
                const QString plainScript = scriptFor(plain);
                auto cached = references.find(plainScript + QString::number(tunnelUp));
                if (cached == references.end())
                    cached = references.insert(
                        plainScript + QString::number(tunnelUp), traceOf(plainScript, plain, traceFolder));
                const Trace &reference = *cached;
                QCOMPARE(reference.output, QString());
                QStringList expected;
                qsizetype confArguments = 0;
                for (QString record : reference.records) {
                    QStringList words = record.split(QChar(0x1f));
                    for (QString &word : words) {
                        if (word == plain.confFile) {
                            word = paths.confFile;
                            ++confArguments;
                        }
                    }
                    expected.append(words.join(QChar(0x1f)));
                }
                // head reads the user's file on connect; nothing else does.
                QCOMPARE(confArguments, operation == TunnelScripts::Operation::Connect ? 1 : 0);
                // wg-quick down (and up) on root's copy.
                const QString onCopy = QChar(0x1f) + TunnelScripts::copyFile(paths) + QChar(0x1f);
                const auto wgQuickOnCopy = std::count_if(expected.begin(), expected.end(),
                    [&](const QString &r) { return r.startsWith(paths.bash + QChar(0x1f)) && r.endsWith(onCopy); });
                QCOMPARE(wgQuickOnCopy, operation == TunnelScripts::Operation::Connect ? 2 : 1);
                expected.sort();

                const Trace actual = traceOf(*script, paths, traceFolder);
                QCOMPARE(actual.output, QString());
                QCOMPARE(actual.records, expected);
            }
        }
    }

    // wg-quick's own way of reading keys, run by real bash, finds a hook only
    // where the emulation used by the hook fuzzer finds one.
    void hookEmulationAgreesWithBash_data()
    {
        QTest::addColumn<QByteArray>("config");
        for (const QString &name : corpusFiles(QStringLiteral("hooks")))
            QTest::newRow(qPrintable(name))
                << QString::fromUtf8(readCorpusFile(QStringLiteral("hooks"), name)).toUtf8();
    }

    void hookEmulationAgreesWithBash()
    {
        QFETCH(QByteArray, config);
        // wg-quick's loop, reduced to finding the hook keys.
        static const QString loop = QStringLiteral(
            "shopt -s extglob nocasematch\n"
            "while read -r line || [[ -n $line ]]; do\n"
            "    stripped=\"${line%%\\#*}\"\n"
            "    key=\"${stripped%%=*}\"; key=\"${key##*([[:space:]])}\"; key=\"${key%%*([[:space:]])}\"\n"
            "    case \"$key\" in PreUp|PostUp|PreDown|PostDown) echo hook ;; esac\n"
            "done 2>/dev/null\n");
        const bool emulated = FuzzChecks::wgQuickSeesHook(config);
        for (const QString &locale : {QStringLiteral("C"), QStringLiteral("C.UTF-8")}) {
            const bool real = runBash({QStringLiteral("-c"), loop}, config, {QStringLiteral("LC_ALL=") + locale})
                                  .contains(QLatin1String("hook"));
            if (real)
                QVERIFY2(
                    emulated, qPrintable(QStringLiteral("bash in %1 finds a hook the emulation misses").arg(locale)));
        }
        if (emulated)
            QVERIFY(TunnelScripts::containsHookCommands(QString::fromUtf8(config)));
    }

private:
    QTemporaryDir scratch;
    QHash<QString, Trace> references;
};

QTEST_GUILESS_MAIN(FuzzSeedsTest)
#include "tst_fuzzseeds.moc"
