#pragma once

#include <QByteArray>
#include <QString>
#include <QtCore/qlogging.h>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// How big the log file may grow before it is rotated, and how many files
// are kept, the one being written included.
struct LogFileLimits
{
    qint64 maxBytes = 1024 * 1024;
    int keptFiles = 3;
};

// The diagnostics log a customer can send: every message of the Qt logging
// categories (info and warnings; debug when enabled) goes to a private file
// in the platform's place for logs, and still to standard error.
//
// - The folder is created with mode 700 and the file with mode 600 from the
//   first byte; an existing folder or file that others could read is
//   narrowed. A symbolic link or an object of another user in their place is
//   refused.
// - The file is rotated by size: tavrovpn.log, tavrovpn.log.1, ... ; the
//   oldest beyond the kept number is dropped. No file grows beyond the limit
//   unless a single message is longer than it.
// - The thread that logs only appends to a buffer in memory; a writer thread
//   of its own writes the buffer out, at the latest after half a second, at
//   once after a warning, and everything when the object is destroyed (at
//   exit). A fatal message is written before it returns.
// - A file that cannot be opened never stops the app: the failure is told on
//   standard error and messages go to standard error only.
//
// At most one LogFile is installed at a time (the message handler is
// process-wide); the object installs itself as Qt's message handler on
// construction and puts the previous handler back on destruction.
class LogFile
{
public:
    using Limits = LogFileLimits;

    static constexpr const char *fileName = "tavrovpn.log";

    // ~/Library/Logs/TavroVPN on macOS; $XDG_STATE_HOME/TavroVPN on Linux
    // (~/.local/state/TavroVPN when XDG_STATE_HOME is unset or not absolute).
    static QString defaultFolder();

    explicit LogFile(QString folder = defaultFolder(), Limits limits = Limits());
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // True when messages go to the file.
    bool isOpen() const { return m_fd >= 0; }
    // Why the file could not be used (empty when it is open).
    QString openFailure() const { return m_openFailure; }
    QString folder() const { return m_folder; }
    QString filePath() const;

    // Waits until everything logged so far has been handed to the file.
    void flush();

    // The line a message becomes (without its line end): time in UTC,
    // level, category, text; line breaks inside the text are indented so
    // that a message can never pass for a line of its own.
    static QByteArray formatLine(QtMsgType type, const char *category, const QString &message);

private:
    static void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);

    bool open();
    bool openFile();
    void append(const QByteArray &line, QtMsgType type);
    void writerLoop();
    void writeOut(const QByteArray &batch);
    bool rotate();
    QString rotatedPath(int index) const;

    QString m_folder;
    Limits m_limits;
    int m_fd = -1;
    qint64 m_size = 0;
    QString m_openFailure;
    bool m_writeFailureTold = false;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    QByteArray m_pending;
    std::uint64_t m_appendedBytes = 0;
    std::uint64_t m_writtenBytes = 0;
    quint64 m_dropped = 0;
    bool m_urgent = false;
    bool m_stop = false;
    std::thread m_writer;
};
