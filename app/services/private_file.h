#pragma once

#include "services/failures.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Files that hold a private key, and the folders they live in.
namespace PrivateFile {

// Writes data to path, replacing what it held. The file is created with mode
// 600, and a file that existed with wider permissions is narrowed to 600
// before it is emptied, so the private key never sits in a file that others
// can read, not even for a moment. FileSystemFailure on any error.
inline void write(const QString &path, const QByteArray &data);

// Creates the folder at path with its missing parents, each new one with mode
// 700; a folder that already exists is left as it is. FileSystemFailure when
// one cannot be created or something other than a folder is in the way.
inline void makeFolder(const QString &path);

} // namespace PrivateFile

// Header-only, so that every program that compiles a tunnel service in gets
// these without another source file.
namespace PrivateFile::detail {

[[noreturn]] inline void throwFileFailure(const QString &what, const QString &path, int error)
{
    throw FileSystemFailure(QStringLiteral("%1 %2: %3").arg(what, path, qt_error_string(error)));
}

inline bool isFolder(const QByteArray &nativePath)
{
    struct stat info
    {
    };
    return ::stat(nativePath.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace PrivateFile::detail

namespace PrivateFile {

inline void write(const QString &path, const QByteArray &data)
{
    using namespace detail;
    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throwFileFailure(QStringLiteral("Could not open the VPN configuration file"), path, errno);
    auto fail = [&](const QString &what) {
        const int error = errno;
        ::close(fd);
        throwFileFailure(what, path, error);
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        fail(QStringLiteral("Could not make the VPN configuration file private"));
    if (::ftruncate(fd, 0) != 0)
        fail(QStringLiteral("Could not write the VPN configuration file"));
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(QStringLiteral("Could not write the VPN configuration file"));
        written += n;
    }
    if (::close(fd) != 0)
        throwFileFailure(QStringLiteral("Could not write the VPN configuration file"), path, errno);
}

inline void makeFolder(const QString &path)
{
    using namespace detail;
    const QByteArray nativePath = QFile::encodeName(path);
    if (isFolder(nativePath))
        return;
    // Each missing folder from the top down, so that every one this creates
    // is private from the start (mkdir applies the mode, less the umask,
    // which can only narrow it).
    for (qsizetype slash = nativePath.indexOf('/', 1);; slash = nativePath.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? nativePath : nativePath.left(slash);
        if (!part.isEmpty() && !part.endsWith('/') && !isFolder(part)) {
            if (::mkdir(part.constData(), S_IRWXU) != 0 && !(errno == EEXIST && isFolder(part)))
                throwFileFailure(QStringLiteral("Could not create the folder"), QFile::decodeName(part), errno);
        }
        if (slash < 0)
            break;
    }
}

} // namespace PrivateFile
