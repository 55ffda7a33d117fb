/*
 * Sends every Qt message to a private, size-rotated file without making the logging thread wait on
 * the disk. The process-wide handler formats each message into one line and appends it, under
 * m_mutex, to m_pending. A writer thread started by the constructor wakes on a full batch, a
 * warning or a timer, swaps the buffer out and writes it with the lock released. It then publishes
 * progress in m_writtenBytes, which flush() and fatal messages wait on. The folder and file get
 * owner-only modes and must belong to this user, or nothing is installed.
 */
#include "platform/log_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Written out when this much is waiting, or after flushInterval at the latest.
constexpr qsizetype batchBytes = 64 * 1024;
constexpr auto flushInterval = 500ms;
// Beyond this much waiting (a disk that does not keep up), messages are
// counted and left out instead of filling the memory.
constexpr qsizetype pendingLimit = 8 * 1024 * 1024;
// How long a fatal message waits for the file before the process ends.
constexpr auto fatalWait = 2s;

// Qt's message handler is one plain function for the whole process: these
// say where it writes. Guarded by handlerMutex.
std::mutex handlerMutex;
// Non-null only while one LogFile is the handler's target; the constructor refuses a second one
// and the destructor clears it.
LogFile *installed = nullptr;
// The handler in place before installation: each message is forwarded to it, and the destructor
// puts it back.
QtMessageHandler previousHandler = nullptr;

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    // Reached only for a QtMsgType value outside the five cases above.
    return "info";
}

bool isWarningOrWorse(QtMsgType type)
{
    return type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
}

QString systemError(const char *what, int error)
{
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromLocal8Bit(std::strerror(error)));
}

void tellOnStandardError(const QString &text)
{
    std::fprintf(stderr, "TavroVPN: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

QString LogFile::defaultFolder()
{
#ifdef Q_OS_MACOS
    return QDir::homePath() + QStringLiteral("/Library/Logs/TavroVPN");
#else
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as the XDG base directory rules require.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/TavroVPN");
#endif
}

LogFile::LogFile(QString folder, Limits limits)
    : m_folder(QDir::cleanPath(folder))
    , m_limits(limits)
{
    // Clamped to at least one byte and one file, so writeOut always has room arithmetic to do and
    // rotate always has a current file.
    m_limits.maxBytes = std::max<qint64>(m_limits.maxBytes, 1);
    m_limits.keptFiles = std::max(m_limits.keptFiles, 1);
    // On failure no thread starts and no handler is installed, so isOpen() reports false.
    if (!open()) {
        tellOnStandardError(
            QStringLiteral("the log file cannot be used (%1); messages go to standard error only.").arg(m_openFailure));
        return;
    }
    // Testing and setting installed under handlerMutex keeps two LogFiles built at the same time
    // from both installing.
    std::lock_guard lock(handlerMutex);
    if (installed) {
        ::close(m_fd);
        m_fd = -1;
        m_openFailure = QStringLiteral("another log file is in use");
        return;
    }
    // The writer starts before the handler goes in, so the very first message already has a thread
    // to drain it.
    m_writer = std::thread([this] { writerLoop(); });
    installed = this;
    previousHandler = qInstallMessageHandler(&LogFile::handleMessage);
}

LogFile::~LogFile()
{
    {
        std::lock_guard lock(handlerMutex);
        if (installed == this) {
            // The handler is removed before the writer stops, so no line can be appended after the
            // last batch has been taken.
            qInstallMessageHandler(previousHandler);
            installed = nullptr;
            previousHandler = nullptr;
        }
    }
    if (m_writer.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            // m_stop is set under m_mutex so the writer cannot test its predicate, miss the change
            // and then sleep.
            m_stop = true;
        }
        m_wake.notify_all();
        // writerLoop returns only once both the buffer and the dropped count are empty, so joining
        // writes out everything logged.
        m_writer.join();
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

QString LogFile::filePath() const
{
    return m_folder + u'/' + QLatin1String(fileName);
}

QString LogFile::rotatedPath(int index) const
{
    return index == 0 ? filePath() : filePath() + u'.' + QString::number(index);
}

QByteArray LogFile::formatLine(QtMsgType type, const char *category, const QString &message)
{
    QString text = message;
    // Example: "a\r\nb" becomes "a\nb", then "a\n    b", so the second part starts with four
    // spaces and cannot look like a timestamped entry.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QStringLiteral("\n"), QStringLiteral("\n    "));
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + ' ' + levelName(type) + ' '
        + (category && *category ? category : "default") + ": " + text.toUtf8();
}

void LogFile::handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler next = nullptr;
    {
        std::lock_guard lock(handlerMutex);
        // Appending under handlerMutex keeps the destructor from clearing the target in the middle
        // of an append.
        if (installed)
            installed->append(formatLine(type, context.category, message), type);
        // The next handler is called only after handlerMutex is released, so a handler that logs
        // in turn does not block on the same mutex.
        next = previousHandler;
    }
    // Standard error as before (Qt's own handler, or whatever was there).
    if (next)
        next(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

bool LogFile::open()
{
    if (!QDir::isAbsolutePath(m_folder)) {
        m_openFailure = QStringLiteral("the folder %1 is not an absolute path").arg(m_folder);
        return false;
    }
    // Each missing folder on the way is created for the owner only.
    QString prefix;
    // Each prefix is created in turn: for /home/u/.local/state/TavroVPN that is /home, /home/u and
    // so on, with EEXIST on existing ones ignored.
    for (const QString &part : m_folder.split(u'/', Qt::SkipEmptyParts)) {
        prefix += u'/' + part;
        if (::mkdir(QFile::encodeName(prefix).constData(), 0700) != 0 && errno != EEXIST) {
            m_openFailure = systemError(qPrintable(QStringLiteral("creating %1").arg(prefix)), errno);
            return false;
        }
    }
    const QByteArray folder = QFile::encodeName(m_folder);
    struct stat info
    {
    };
    // lstat rather than stat, so a symbolic link in the folder's place is seen as a link and fails
    // the S_ISDIR test.
    if (::lstat(folder.constData(), &info) != 0) {
        m_openFailure = systemError(qPrintable(m_folder), errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        m_openFailure = QStringLiteral("%1 is not a folder of this user").arg(m_folder);
        return false;
    }
    // Only the final folder is narrowed to 0700; parents that already existed keep their modes.
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.constData(), 0700) != 0) {
        m_openFailure = systemError(qPrintable(QStringLiteral("making %1 private").arg(m_folder)), errno);
        return false;
    }
    return openFile();
}

bool LogFile::openFile()
{
    const QByteArray path = QFile::encodeName(filePath());
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_APPEND keeps every write at the end
    // of the file.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        m_openFailure = systemError(path.constData(), errno);
        return false;
    }
    struct stat info
    {
    };
    // fstat on the open descriptor checks the very file that will be written, not whatever the
    // path names later.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        m_openFailure = QStringLiteral("%1 is not a file of this user").arg(filePath());
        return false;
    }
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        m_openFailure = systemError(path.constData(), error);
        return false;
    }
    m_fd = fd;
    // m_size starts at the existing length, so bytes from earlier runs count toward rotation.
    m_size = info.st_size;
    m_openFailure.clear();
    return true;
}

void LogFile::append(const QByteArray &line, QtMsgType type)
{
    std::unique_lock lock(m_mutex);
    // Once 8 MiB is pending, lines are left out and only counted; the writer later adds one
    // warning line with the count.
    if (m_pending.size() >= pendingLimit) {
        ++m_dropped;
        return;
    }
    m_pending += line;
    m_pending += '\n';
    // The count includes the newline; flush and fatal waits compare it against m_writtenBytes.
    m_appendedBytes += std::uint64_t(line.size()) + 1;
    if (isWarningOrWorse(type))
        m_urgent = true;
    // Ordinary lines below 64 KiB do not wake the writer; its timed wait collects them.
    if (m_urgent || m_pending.size() >= batchBytes)
        m_wake.notify_all();
    if (type == QtFatalMsg) {
        // The process ends when the handler returns.
        const std::uint64_t target = m_appendedBytes;
        // Waits at most fatalWait for the writer to pass this line's bytes, so a slow disk cannot
        // keep the process from ending.
        m_written.wait_for(lock, fatalWait, [&] { return m_writtenBytes >= target; });
    }
}

void LogFile::flush()
{
    std::unique_lock lock(m_mutex);
    // Without a writer thread m_writtenBytes never moves, so waiting here would never end.
    if (!m_writer.joinable())
        return;
    const std::uint64_t target = m_appendedBytes;
    m_urgent = true;
    m_wake.notify_all();
    // The target is fixed at call time, so lines appended after this point do not extend the wait.
    m_written.wait(lock, [&] { return m_writtenBytes >= target; });
}

void LogFile::writerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A non-zero dropped count alone is enough to wake, so the notice line is written even
        // when nothing else is pending.
        m_wake.wait(lock, [&] { return m_stop || !m_pending.isEmpty() || m_dropped > 0; });
        // With nothing urgent it lingers up to flushInterval to gather a larger batch; a warning,
        // a full batch or stop ends this early.
        if (!m_stop && !m_urgent && m_pending.size() < batchBytes)
            m_wake.wait_for(lock, flushInterval, [&] { return m_stop || m_urgent || m_pending.size() >= batchBytes; });
        QByteArray batch;
        batch.swap(m_pending);
        // upTo is read together with the swap under the lock, so m_writtenBytes later covers
        // exactly the lines in this batch.
        const std::uint64_t upTo = m_appendedBytes;
        const quint64 dropped = std::exchange(m_dropped, 0);
        m_urgent = false;
        // The disk write runs unlocked, so logging threads only wait for the swap.
        lock.unlock();

        if (dropped > 0)
            batch += formatLine(QtWarningMsg, "tavrovpn.app",
                         QStringLiteral("%1 messages were left out: the log file was not written fast enough.")
                             .arg(dropped))
                + '\n';
        writeOut(batch);

        lock.lock();
        // Set even when writeOut gave up, so that flush and fatal waits still end.
        m_writtenBytes = upTo;
        m_written.notify_all();
        // Ends only when stop was requested and no lines or dropped count arrived during the last
        // write.
        if (m_stop && m_pending.isEmpty() && m_dropped == 0)
            return;
    }
}

void LogFile::writeOut(const QByteArray &batch)
{
    qsizetype offset = 0;
    while (offset < batch.size() && m_fd >= 0) {
        // As many whole lines as still fit into the current file.
        const qint64 room = m_limits.maxBytes - m_size;
        qsizetype end = offset;
        if (room > 0) {
            const qsizetype last = batch.lastIndexOf('\n', std::min<qint64>(offset + room, batch.size()) - 1);
            if (last >= offset)
                end = last + 1;
        }
        if (end == offset) {
            if (m_size > 0) {
                if (!rotate())
                    return;
                continue;
            }
            // One line longer than a whole file: it is written whole.
            const qsizetype lineEnd = batch.indexOf('\n', offset);
            end = lineEnd < 0 ? batch.size() : lineEnd + 1;
        }
        const char *data = batch.constData() + offset;
        qsizetype left = end - offset;
        while (left > 0) {
            const ssize_t done = ::write(m_fd, data, size_t(left));
            if (done < 0) {
                // On EINTR the same write is retried; a partial write advances data, and the loop
                // goes on with the rest.
                if (errno == EINTR)
                    continue;
                // Only the first failure is reported; the rest of this batch is not written.
                if (!m_writeFailureTold) {
                    m_writeFailureTold = true;
                    tellOnStandardError(QStringLiteral("writing the log file failed (%1).")
                                            .arg(systemError(qPrintable(filePath()), errno)));
                }
                return;
            }
            data += done;
            left -= done;
            m_size += done;
        }
        offset = end;
    }
}

bool LogFile::rotate()
{
    ::close(m_fd);
    m_fd = -1;
    // tavrovpn.log.1 -> .2, ..., tavrovpn.log -> .1; the oldest is replaced.
    for (int index = m_limits.keptFiles - 1; index >= 1; --index) {
        const QByteArray from = QFile::encodeName(rotatedPath(index - 1));
        const QByteArray to = QFile::encodeName(rotatedPath(index));
        ::rename(from.constData(), to.constData());
    }
    // With one kept file there is nothing to rename into, so the full file is deleted before a
    // fresh one is opened.
    if (m_limits.keptFiles == 1)
        ::unlink(QFile::encodeName(filePath()).constData());
    // A failed reopen leaves m_fd at -1, which ends writeOut's loop, so later batches reach no
    // file.
    if (!openFile()) {
        tellOnStandardError(
            QStringLiteral("the log file cannot be used after rotating it (%1); messages go to standard error only.")
                .arg(m_openFailure));
        return false;
    }
    return true;
}
