#pragma once

#include <QByteArray>
#include <QString>

// Files that hold a private key, and the folders they live in.
namespace PrivateFile {

// Writes data to path, replacing what it held. The file is created with mode
// 600, and a file that existed with wider permissions is narrowed to 600
// before it is emptied, so the private key never sits in a file that others
// can read, not even for a moment. FileSystemFailure on any error.
void write(const QString &path, const QByteArray &data);

// Creates the folder at path with its missing parents, each new one with mode
// 700; a folder that already exists is left as it is. FileSystemFailure when
// one cannot be created or something other than a folder is in the way.
void makeFolder(const QString &path);

} // namespace PrivateFile
