#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

// The texts that the tunnel service hands to the administrator prompt, and the
// checks made before anything runs as administrator. Everything here is a pure
// function of its arguments: no file system, no processes, no global state.
//
// Root never runs a file that the user's programs can change: the connect
// script's first step copies the user's configuration file into a folder of
// root's own, checks that the copy holds exactly the bytes the app wrote and
// checked (their SHA-256 and length are in the script), and every wg-quick up
// and down of both scripts runs on that copy. The disconnect script never
// touches the user's file.
//
// Quoting rules for the privileged scripts:
// - The user's configuration file path, and root's copy where wg-quick gets
//   it, always go between single quotes; each single quote inside them
//   becomes '\'' (close, escaped quote, reopen). The SHA-256 line for the
//   check is single-quoted the same way.
// - The bash path, the wg-quick path, the name file path and root's folder
//   and files elsewhere go in bare when they are made only of ASCII letters, digits and
//   / . _ + , : @ % - ; otherwise they are single-quoted the same way.
// - The whole script is then written as an AppleScript string literal:
//   \ becomes \\, " becomes \", a line feed \n, a carriage return \r and a
//   tab \t. A script holding any other control character (U+0000 to U+001F,
//   U+007F to U+009F), a line or paragraph separator (U+2028, U+2029) or
//   broken UTF-16 cannot be written safely and is refused.
// With ordinary paths none of this changes a character of the scripts.
namespace TunnelScripts {

// Where the scripts find their tools and files.
struct Paths
{
    QString bash;
    QString wgQuick;
    QString confFile;
    QString nameFile;
    // root's own folder, which holds root's copy of the configuration.
    QString copyFolder = QStringLiteral("/var/run/tavrovpn");
};

// The base name of root's copy: wg-quick names the interface after it.
inline constexpr auto copyBaseName = "tavrovpn.conf";

// root's copy of the configuration, in paths.copyFolder.
QString copyFile(const Paths &paths);

// What root checks its copy against: the SHA-256 (32 bytes) and the length
// of the bytes the app wrote and checked.
struct ConfigDigest
{
    QByteArray sha256;
    qint64 size = 0;
};

// The connect script's exit status when root's copy differs from what the app
// wrote and checked; osascript reports it as the error number.
inline constexpr int configChangedExitCode = 65;

enum class Operation { Connect, Disconnect };

// The text shown when bash or wg-quick cannot be found.
QString toolMissingMessage();
// The text shown when the server's configuration holds wg-quick hook commands.
QString hookCommandsMessage();
// The text shown when a path cannot be handed safely to the administrator prompt.
QString unsafePathMessage();
// The text shown when root's copy of the configuration is not what the app
// wrote and checked (the file changed while the prompt was open).
QString configChangedMessage();

// The message of a cancelled administrator prompt.
QString cancelMessage(Operation operation);
// What goes in front of osascript's error text when a script fails.
QString failurePrefix(Operation operation);

// text between single quotes, safe for any POSIX shell.
QString shellQuoted(QStringView text);
// text as one shell word: unchanged when it holds only characters that no
// shell treats specially, single-quoted otherwise.
QString shellWord(QStringView text);

// The script that makes root's copy of the configuration and checks it
// against digest (exit status configChangedExitCode, nothing else done, when
// it differs), takes down any earlier tunnel, starts wg-quick up in the
// background and waits up to about 15 seconds for the name file.
QString connectScript(const Paths &paths, const ConfigDigest &digest);
// The script that starts wg-quick down on root's copy in the background and
// waits up to about 10 seconds for the name file to go (without a copy: no
// wg-quick down and no wait), cleans up when it stays, and deletes the two
// half-default routes. paths.confFile is not used.
QString disconnectScript(const Paths &paths);

// script escaped as an AppleScript string literal (without the enclosing
// quotes); nothing when it holds a character that cannot be written safely.
std::optional<QString> appleScriptString(QStringView script);
// The statement handed to osascript: do shell script "<script>" with
// administrator privileges. Nothing when the script cannot be written safely.
std::optional<QString> administratorStatement(QStringView script);

// True when the configuration holds a PreUp, PostUp, PreDown or PostDown line,
// which wg-quick would run as administrator. Keys are matched the way wg-quick
// reads them, and more widely: letter case, blanks around the key and the
// "=", comments after "#", NUL characters, and carriage returns as line ends.
bool containsHookCommands(QStringView configText);

// The message of a failed run, from osascript's standard error. A connect
// whose script stopped with configChangedExitCode gets configChangedMessage().
QString failureMessage(Operation operation, const QByteArray &standardError);

} // namespace TunnelScripts
