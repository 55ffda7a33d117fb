/*
 * Writes files that only their owner can read and creates private folders, turning each system
 * failure into a FileSystemFailure that carries the path and the system's error text. write
 * creates the file with mode 600, narrows an existing file to 600 before emptying it, then writes
 * in a loop. makeFolder walks the path one prefix at a time, making each missing folder with mode
 * 700.
 */
#include "services/private_file.h"

#include "services/failures.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void throwFileFailure(const QString &what, const QString &path, int error)
{
    throw FileSystemFailure(QStringLiteral("%1 %2: %3").arg(what, path, qt_error_string(error)));
}

bool isFolder(const QByteArray &nativePath)
{
    struct stat info
    {
    };
    return ::stat(nativePath.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

namespace PrivateFile {

void write(const QString &path, const QByteArray &data)
{
    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throwFileFailure(QStringLiteral("Could not open the VPN configuration file"), path, errno);
    // errno is saved before close, which may overwrite it; the descriptor is closed so it is not
    // leaked by the throw.
    auto fail = [&](const QString &what) {
        const int error = errno;
        ::close(fd);
        throwFileFailure(what, path, error);
    };
    // The mode given to open applies only to a new file, so an existing one is narrowed here
    // before its old contents are cut.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        fail(QStringLiteral("Could not make the VPN configuration file private"));
    if (::ftruncate(fd, 0) != 0)
        fail(QStringLiteral("Could not write the VPN configuration file"));
    qsizetype written = 0;
    // A write may take fewer bytes than asked, so it resumes at written; empty data skips the loop
    // and leaves an empty file.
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

void makeFolder(const QString &path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    if (isFolder(nativePath))
        return;
    // Each missing folder from the top down, so that every one this creates
    // is private from the start (mkdir applies the mode, less the umask,
    // which can only narrow it).
    for (qsizetype slash = nativePath.indexOf('/', 1); ; slash = nativePath.indexOf('/', slash + 1)) {
        // For "/a/b" the prefixes are "/a", then the whole "/a/b" once indexOf finds no more
        // slashes.
        const QByteArray part = slash < 0 ? nativePath : nativePath.left(slash);
        // Doubled slashes give prefixes ending in '/', which are skipped.
        if (!part.isEmpty() && !part.endsWith('/') && !isFolder(part)) {
            // EEXIST on a folder means it appeared after the check, which is not a failure.
            if (::mkdir(part.constData(), S_IRWXU) != 0 && !(errno == EEXIST && isFolder(part)))
                throwFileFailure(QStringLiteral("Could not create the folder"), QFile::decodeName(part), errno);
        }
        if (slash < 0)
            break;
    }
}

} // namespace PrivateFile
