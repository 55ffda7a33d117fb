#pragma once

#include "services/failures.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/stat.h>

// Where the tunnel services find their tools and the customer's folders.
// Header-only, like private_file.h, so that every program that compiles a
// tunnel service in gets it without another source file.
namespace LocalPaths {

// A regular file at path, after following symbolic links.
inline bool isRegularFile(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// The first candidate that is a regular file, or none.
inline std::optional<QString> firstRegularFile(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        if (isRegularFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

// The given home folder, or the HOME environment variable when none is given.
// Without one the configuration would land under "/" or under whatever
// folder the app was started in; neither is the customer's. FileSystemFailure
// when it is unknown or not absolute.
inline QString homeFolder(const std::optional<QString> &given)
{
    const QString home = given ? *given : QFile::decodeName(qgetenv("HOME"));
    if (home.isEmpty())
        throw FileSystemFailure(QStringLiteral(
            "The home folder is not known (HOME is not set), so the VPN configuration file has no place."));
    if (!home.startsWith(u'/'))
        throw FileSystemFailure(
            QStringLiteral("The home folder \"%1\" is not an absolute path, so the VPN configuration file has no place.")
                .arg(home));
    return home;
}

} // namespace LocalPaths
