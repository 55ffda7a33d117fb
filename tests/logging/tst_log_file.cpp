// The diagnostics log file: where it is, that only its owner can read it,
// rotation by size, messages still reaching standard error, writes that
// happen off the logging thread (at once after a warning), and a file that
// cannot be used never stopping anything. Then the real program: its
// start-up line names version, platform and backend without credentials,
// and it starts and ends normally when the log cannot be opened.
#include "await_task.h"
#include "platform/log_file.h"
#include "platform/logging.h"
#include "services/failures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using TestSupport::waitUntil;

Q_LOGGING_CATEGORY(lcTest, "tavrovpn.test", QtInfoMsg)

namespace {

mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Messages that reached the handler in place before the log file (standing
// in for Qt's own, which writes to standard error).
QStringList *captured = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (captured)
        captured->append(message);
}

// Installs captureMessage for the life of the object.
struct Capture
{
    QStringList messages;
    QtMessageHandler before;
    Capture()
    {
        captured = &messages;
        before = qInstallMessageHandler(captureMessage);
    }
    ~Capture()
    {
        qInstallMessageHandler(before);
        captured = nullptr;
    }
};

// Restores the process umask when it goes.
struct Umask
{
    mode_t before;
    explicit Umask(mode_t mask)
        : before(::umask(mask))
    {
    }
    ~Umask() { ::umask(before); }
};

} // namespace

class LogFileTest : public QObject
{
    Q_OBJECT

    QTemporaryDir scratch;

private slots:
    void initTestCase() { QVERIFY(scratch.isValid()); }

    // The file is created for its owner only, in a folder for its owner
    // only; folders on the way that did not exist are private too; an
    // existing folder or file that others could read is narrowed. A
    // permissive umask changes none of it.
    void createdPrivate_data()
    {
        QTest::addColumn<bool>("existedWide");
        QTest::newRow("nothing there yet") << false;
        QTest::newRow("folder 755 and file 644 already there") << true;
    }
    void createdPrivate()
    {
        QFETCH(bool, existedWide);
        const Umask open(0);
        const QString state = scratch.filePath(QStringLiteral("created-%1/state").arg(existedWide));
        const QString folder = state + QStringLiteral("/TavroVPN");
        if (existedWide) {
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            QFile old(folder + QStringLiteral("/tavrovpn.log"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an earlier line\n");
            old.close();
            QCOMPARE(::chmod(QFile::encodeName(old.fileName()).constData(), 0644), 0);
        }
        {
            LogFile log(folder);
            QVERIFY2(log.isOpen(), qPrintable(log.openFailure()));
            QCOMPARE(log.filePath(), folder + QStringLiteral("/tavrovpn.log"));
            qCInfo(lcTest) << "first line";
            log.flush();
            QCOMPARE(modeOf(folder), mode_t(0700));
            QCOMPARE(modeOf(log.filePath()), mode_t(0600));
            if (!existedWide)
                QCOMPARE(modeOf(state), mode_t(0700));
        }
        const QByteArray text = contentOf(folder + QStringLiteral("/tavrovpn.log"));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z info "
                                                   "tavrovpn\\.test: first line$"),
                     QRegularExpression::MultilineOption)
                     .match(QString::fromUtf8(text))
                     .hasMatch(),
            text.constData());
        // Appended to what was there.
        QCOMPARE(text.startsWith("an earlier line\n"), existedWide);
    }

    // Rotated by size: the file being written and two older ones, each within
    // the limit and made of whole lines; the newest lines are kept in order.
    void rotatesBySize()
    {
        const QString folder = scratch.filePath(QStringLiteral("rotating"));
        const int lines = 400;
        {
            LogFile log(folder, LogFile::Limits{4096, 3});
            QVERIFY(log.isOpen());
            for (int i = 0; i < lines; ++i)
                qCInfo(lcTest, "line %05d %s", i, QByteArray(60, 'x').constData());
        }
        const QDir dir(folder);
        QCOMPARE(dir.entryList(QDir::Files, QDir::Name),
            QStringList(
                {QStringLiteral("tavrovpn.log"), QStringLiteral("tavrovpn.log.1"), QStringLiteral("tavrovpn.log.2")}));
        QByteArray kept;
        for (const QString &name :
            {QStringLiteral("tavrovpn.log.2"), QStringLiteral("tavrovpn.log.1"), QStringLiteral("tavrovpn.log")}) {
            const QByteArray text = contentOf(dir.filePath(name));
            // A file is rotated when the next line does not fit any more.
            const qsizetype least = name == QLatin1String("tavrovpn.log") ? 1 : 4096 - 200;
            QVERIFY2(text.size() <= 4096 && text.size() >= least, qPrintable(name));
            QVERIFY(text.endsWith('\n'));
            QCOMPARE(modeOf(dir.filePath(name)), mode_t(0600));
            kept += text;
        }
        // The kept lines are the last ones logged, none missing in between.
        const QList<QByteArray> keptLines = kept.trimmed().split('\n');
        QVERIFY(keptLines.size() < lines);
        const QRegularExpression number(QStringLiteral("line (\\d{5}) x{60}$"));
        for (qsizetype i = 0; i < keptLines.size(); ++i) {
            const auto match = number.match(QString::fromUtf8(keptLines.at(i)));
            QVERIFY2(match.hasMatch(), keptLines.at(i).constData());
            QCOMPARE(match.captured(1).toInt(), lines - keptLines.size() + i);
        }
    }

    // Every message still goes to the handler that was there before (Qt's
    // own writes to standard error), and that handler is back afterwards.
    void messagesStillReachStandardError()
    {
        Capture capture;
        {
            LogFile log(scratch.filePath(QStringLiteral("chained")));
            QVERIFY(log.isOpen());
            qCInfo(lcTest) << "to both";
            qCWarning(lcTest) << "a warning to both";
        }
        qCInfo(lcTest) << "after";
        QCOMPARE(capture.messages,
            QStringList({QStringLiteral("to both"), QStringLiteral("a warning to both"), QStringLiteral("after")}));
        const QByteArray text = contentOf(scratch.filePath(QStringLiteral("chained/tavrovpn.log")));
        QVERIFY(text.contains("info tavrovpn.test: to both\n"));
        QVERIFY(text.contains("warning tavrovpn.test: a warning to both\n"));
        QVERIFY(!text.contains("after"));
    }

    // The logging thread only hands lines over; a warning has them written
    // at once (with what came before it), without anyone flushing.
    void warningIsWrittenWithoutFlush()
    {
        LogFile log(scratch.filePath(QStringLiteral("warning")));
        QVERIFY(log.isOpen());
        qCInfo(lcTest) << "before the warning";
        qCWarning(lcTest) << "the warning";
        QVERIFY(waitUntil([&] { return contentOf(log.filePath()).contains("the warning"); }, 30s));
        const QByteArray text = contentOf(log.filePath());
        QVERIFY(text.indexOf("before the warning") < text.indexOf("the warning\n"));
    }

    // What is still buffered when the log goes (the app ends) is written.
    void everythingWrittenAtTheEnd()
    {
        const QString folder = scratch.filePath(QStringLiteral("end"));
        {
            LogFile log(folder);
            for (int i = 0; i < 1000; ++i)
                qCInfo(lcTest, "buffered %d", i);
        }
        const QByteArray text = contentOf(folder + QStringLiteral("/tavrovpn.log"));
        QCOMPARE(text.count('\n'), 1000);
        QVERIFY(text.endsWith("buffered 999\n"));
    }

    // A line break inside a message can never make a line of its own.
    void messageLinesAreIndented()
    {
        const QByteArray line = LogFile::formatLine(QtWarningMsg, "tavrovpn.api", QStringLiteral("one\ntwo\r\nthree"));
        QVERIFY2(line.endsWith(" warning tavrovpn.api: one\n    two\n    three"), line.constData());
        QVERIFY(LogFile::formatLine(QtInfoMsg, nullptr, QStringLiteral("x")).endsWith(" info default: x"));
    }

    // A log that cannot be used: the failure is told, nothing is written
    // anywhere else, and messages keep going to standard error.
    void unusableLogNeverStopsAnything_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("a file where the folder should be") << "file-as-folder";
        QTest::newRow("the folder is a symbolic link") << "folder-link";
        QTest::newRow("the log file is a symbolic link") << "file-link";
        QTest::newRow("a relative folder") << "relative";
    }
    void unusableLogNeverStopsAnything()
    {
        QFETCH(QString, setup);
        const QString base = scratch.filePath(QStringLiteral("unusable-") + setup);
        QVERIFY(QDir().mkpath(base));
        const QString target = base + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(target));
        QString folder = base + QStringLiteral("/TavroVPN");
        if (setup == QLatin1String("file-as-folder")) {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (setup == QLatin1String("folder-link")) {
            QVERIFY(QFile::link(target, folder));
        } else if (setup == QLatin1String("file-link")) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::link(target + QStringLiteral("/victim"), folder + QStringLiteral("/tavrovpn.log")));
        } else {
            folder = QStringLiteral("relative/TavroVPN");
        }

        Capture capture;
        LogFile log(folder);
        QVERIFY(!log.isOpen());
        QVERIFY(!log.openFailure().isEmpty());
        qCWarning(lcTest) << "still heard";
        log.flush();
        QCOMPARE(capture.messages, QStringList(QStringLiteral("still heard")));
        QVERIFY(QDir(target).entryList(QDir::Files | QDir::System).isEmpty());
        QVERIFY(!QFile::exists(QStringLiteral("relative")));
    }

#ifndef Q_OS_MACOS
    // $XDG_STATE_HOME/TavroVPN, or ~/.local/state/TavroVPN when it is unset
    // or not an absolute path.
    void defaultFolderOnLinux_data()
    {
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QString>("expected");
        const QString home = QDir::homePath();
        QTest::newRow("set") << QByteArray("/srv/state") << QStringLiteral("/srv/state/TavroVPN");
        QTest::newRow("unset") << QByteArray() << home + QStringLiteral("/.local/state/TavroVPN");
        QTest::newRow("relative") << QByteArray("state") << home + QStringLiteral("/.local/state/TavroVPN");
    }
    void defaultFolderOnLinux()
    {
        QFETCH(QByteArray, stateHome);
        QFETCH(QString, expected);
        const QByteArray before = qgetenv("XDG_STATE_HOME");
        const bool wasSet = qEnvironmentVariableIsSet("XDG_STATE_HOME");
        if (stateHome.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", stateHome);
        const QString folder = LogFile::defaultFolder();
        if (wasSet)
            qputenv("XDG_STATE_HOME", before);
        else
            qunsetenv("XDG_STATE_HOME");
        QCOMPARE(folder, expected);
    }
#endif

    // The failure texts the log shows: type name and text, with the secrets
    // the operation was given taken out.
    void failureDescriptions()
    {
        const auto failure = std::make_exception_ptr(
            ApiException(QStringLiteral("The voucher ABCD-1234 is not valid for abcd-1234.")));
        QCOMPARE(Logging::describeFailure(failure, {QStringLiteral("ABCD-1234"), QString()}),
            QStringLiteral("ApiException: The voucher [hidden] is not valid for abcd-1234."));
        QCOMPARE(Logging::describeFailure(std::make_exception_ptr(TimeoutFailure(QStringLiteral("Too slow.")))),
            QStringLiteral("Timeout: Too slow."));
        QCOMPARE(Logging::describeFailure(std::make_exception_ptr(std::runtime_error("plain"))),
            QStringLiteral("Error: plain"));
    }

    // The real program logs its start-up: version, platform and the backend
    // as scheme, host and port, without the user name and password the
    // configured address carries.
    void programLogsItsStartUp()
    {
        const QString state = scratch.filePath(QStringLiteral("program-state"));
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVROVPN_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), state);
        environment.insert(
            QStringLiteral("TAVROVPN_API_BASE_URL"), QStringLiteral("http://someone:hunter2secret@127.0.0.1:9/api"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TAVROVPN_EXECUTABLE), QStringList());
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        QVERIFY2(program.waitForFinished(120000), "the program did not end after its first frame");
        const QByteArray errors = program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        const QString path = state + QStringLiteral("/TavroVPN/tavrovpn.log");
        QCOMPARE(modeOf(path), mode_t(0600));
        const QByteArray text = contentOf(path);
        const QRegularExpression startUp(QStringLiteral("info tavrovpn\\.app: TavroVPN %1 starting on .+ - backend "
                                                        "http://127\\.0\\.0\\.1:9$")
                                             .arg(QRegularExpression::escape(QStringLiteral(TAVROVPN_PROJECT_VERSION))),
            QRegularExpression::MultilineOption);
        QVERIFY2(startUp.match(QString::fromUtf8(text)).hasMatch(), text.constData());
        QVERIFY(!text.contains("hunter2secret"));
        QVERIFY(!text.contains("someone"));
        // Standard error heard the same line.
        QVERIFY2(errors.contains("starting on"), errors.constData());
    }

    // A log folder that cannot be made: the program says so on standard
    // error, starts and ends as always.
    void programRunsWithoutItsLog()
    {
        const QString blocker = scratch.filePath(QStringLiteral("blocked-state"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVROVPN_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), blocker);
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TAVROVPN_EXECUTABLE), QStringList());
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        QVERIFY2(program.waitForFinished(120000), "the program did not end after its first frame");
        const QByteArray errors = program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(errors.contains("the log file cannot be used"), errors.constData());
        QVERIFY2(errors.contains("first-frame-epoch-us "), errors.constData());
        QVERIFY2(errors.contains("starting on"), errors.constData());
    }
};

QTEST_GUILESS_MAIN(LogFileTest)
#include "tst_log_file.moc"
