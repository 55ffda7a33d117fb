#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

// The texts that the tunnel service hands to the administrator prompt, and the
// checks made before anything runs as administrator. Everything here is a pure
// function of its arguments: no file system, no processes, no global state.
//
// Quoting rules for the privileged scripts:
// - The configuration file path always goes between single quotes; each single
//   quote inside it becomes '\'' (close, escaped quote, reopen).
// - The bash path, the wg-quick path and the name file path go in bare when
//   they are made only of ASCII letters, digits and / . _ + , : @ % - ;
//   otherwise they are single-quoted the same way.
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
};

enum class Operation { Connect, Disconnect };

// The text shown when bash or wg-quick cannot be found.
QString toolMissingMessage();
// The text shown when the server's configuration holds wg-quick hook commands.
QString hookCommandsMessage();
// The text shown when a path cannot be handed safely to the administrator prompt.
QString unsafePathMessage();

// The message of a cancelled administrator prompt.
QString cancelMessage(Operation operation);
// What goes in front of osascript's error text when a script fails.
QString failurePrefix(Operation operation);

// text between single quotes, safe for any POSIX shell.
QString shellQuoted(QStringView text);
// text as one shell word: unchanged when it holds only characters that no
// shell treats specially, single-quoted otherwise.
QString shellWord(QStringView text);

// The script that takes down any earlier tunnel, starts wg-quick up in the
// background and waits up to about 15 seconds for the name file.
QString connectScript(const Paths &paths);
// The script that starts wg-quick down in the background, waits up to about
// 10 seconds for the name file to go, cleans up and deletes the two
// half-default routes.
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

// The message of a failed run, from osascript's standard error.
QString failureMessage(Operation operation, const QByteArray &standardError);

} // namespace TunnelScripts
