#pragma once

// Shared by the tunnel tests: where the fakes live, the log they write, and
// the environment variables that steer them. The fake osascript is found
// through this process's PATH, so every test puts osascript-bin first.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace TunnelFixture {

inline QString fakesDir()
{
    return QStringLiteral(TAVRO_TUNNEL_FAKES);
}

inline QString fakeWgQuick()
{
    return fakesDir() + QStringLiteral("/wg-quick");
}

// Puts the given folders in front of the PATH this process started with.
inline void setPathFront(const QStringList &folders)
{
    static const QByteArray original = qgetenv("PATH");
    QByteArray path = QFile::encodeName(folders.join(u':'));
    if (!original.isEmpty())
        path += ':' + original;
    qputenv("PATH", path);
}

// Replaces PATH altogether (for programs that must not be found).
inline void setPathOnly(const QStringList &folders)
{
    setPathFront({});
    qputenv("PATH", QFile::encodeName(folders.join(u':')));
}

// The records the fakes wrote: one list of fields per call.
inline QList<QStringList> readLog(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QStringList> records;
    const QString text = QString::fromUtf8(file.readAll());
    for (const QString &record : text.split(QChar(0x1e), Qt::SkipEmptyParts))
        records.append(record.split(QChar(0x1f)));
    return records;
}

// Only the records whose first field is one of kinds.
inline QList<QStringList> recordsOf(const QList<QStringList> &records, const QStringList &kinds)
{
    QList<QStringList> found;
    for (const QStringList &record : records)
        if (kinds.contains(record.value(0)))
            found.append(record);
    return found;
}

inline void clearFakeSettings()
{
    for (const char *name : {"TAVRO_FAKE_OSASCRIPT_MODE", "TAVRO_FAKE_OSASCRIPT_STDERR", "TAVRO_FAKE_OSASCRIPT_EXIT",
             "TAVRO_FAKE_SETUP", "TAVRO_FAKE_WG_UP", "TAVRO_FAKE_WG_DOWN", "TAVRO_FAKE_LOG", "TAVRO_FAKE_RUN"})
        qunsetenv(name);
}

} // namespace TunnelFixture
