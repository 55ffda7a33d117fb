#include "services/tunnel_scripts.h"

#include <algorithm>
#include <array>

namespace TunnelScripts {

QString toolMissingMessage()
{
    return QStringLiteral("WireGuard tools aren't installed. Open Terminal and run: brew install wireguard-tools, then "
                          "try connecting again.");
}

QString hookCommandsMessage()
{
    return QStringLiteral("The server's configuration contains commands (PreUp, PostUp, PreDown or PostDown) that will "
                          "not be run as administrator. The VPN tunnel was not changed.");
}

QString unsafePathMessage()
{
    return QStringLiteral("The path of the VPN configuration file contains control characters, so it cannot be handed "
                          "safely to the macOS authorization prompt.");
}

QString configChangedMessage()
{
    return QStringLiteral("The VPN configuration changed while waiting for authorization. The VPN tunnel was not "
                          "changed.");
}

QString cancelMessage(Operation operation)
{
    switch (operation) {
    case Operation::Connect:
        return QStringLiteral("The macOS authorization prompt was cancelled.");
    case Operation::Disconnect:
        return QStringLiteral(
            "The macOS authorization prompt was cancelled \u2014 the VPN tunnel may still be running. "
            "Try disconnecting again.");
    }
    return {};
}

QString failurePrefix(Operation operation)
{
    switch (operation) {
    case Operation::Connect:
        return QStringLiteral("Could not start the VPN tunnel within 15 seconds. ");
    case Operation::Disconnect:
        return QStringLiteral("Could not fully stop the VPN tunnel. ");
    }
    return {};
}

QString shellQuoted(QStringView text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += u'\'';
    for (QChar c : text) {
        if (c == u'\'')
            quoted += QStringLiteral("'\\''");
        else
            quoted += c;
    }
    quoted += u'\'';
    return quoted;
}

static bool isPlainShellCharacter(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
        return true;
    switch (u) {
    case u'/':
    case u'.':
    case u'_':
    case u'+':
    case u',':
    case u':':
    case u'@':
    case u'%':
    case u'-':
        return true;
    default:
        return false;
    }
}

QString shellWord(QStringView text)
{
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), isPlainShellCharacter))
        return text.toString();
    return shellQuoted(text);
}

QString copyFile(const Paths &paths)
{
    return paths.copyFolder + u'/' + QLatin1String(copyBaseName);
}

// The steps that come first in the connect script, run as root: make sure
// root's folder is a directory of root's own (anything else in its place,
// a symbolic link included, is removed and the folder made anew, mode 700),
// copy the user's file into it under a temporary name (mode 600, at most one
// byte more than the app wrote, so a longer file fails the check and a
// device or an endless file cannot fill the disk), check the copy's SHA-256
// and stop with configChangedExitCode when it differs, and only then put it
// in place of root's earlier copy. Nothing else has run at that point, so a
// tunnel that was up stays up with its own copy.
static QString copyAndCheck(const Paths &paths, const ConfigDigest &digest)
{
    const QString folder = shellWord(paths.copyFolder);
    const QString incoming = paths.copyFolder + u'/' + QLatin1String(copyBaseName) + QStringLiteral(".new");
    const QString incomingWord = shellWord(incoming);
    const QString user = shellQuoted(paths.confFile);
    const QString checkLine = shellQuoted(QString::fromLatin1(digest.sha256.toHex()) + QStringLiteral("  ") + incoming);
    return QStringLiteral("[ -d ") + folder + QStringLiteral(" ] && [ ! -L ") + folder + QStringLiteral(" ] && [ -O ")
        + folder + QStringLiteral(" ] || { rm -rf ") + folder + QStringLiteral("; mkdir -m 700 ") + folder
        + QStringLiteral(" || exit 1; }; chmod 700 ") + folder + QStringLiteral("; rm -f ") + incomingWord
        + QStringLiteral("; (umask 077; head -c ") + QString::number(std::max<qint64>(digest.size, 0) + 1)
        + QStringLiteral(" ") + user + QStringLiteral(" 2>/dev/null >") + incomingWord + QStringLiteral("); echo ")
        + checkLine + QStringLiteral(" | shasum -a 256 -c >/dev/null 2>&1 || { rm -f ") + incomingWord
        + QStringLiteral("; exit %1; }; mv -f ").arg(configChangedExitCode) + incomingWord + QStringLiteral(" ")
        + shellWord(copyFile(paths)) + QStringLiteral("; ");
}

QString connectScript(const Paths &paths, const ConfigDigest &digest)
{
    const QString bash = shellWord(paths.bash);
    const QString wgQuick = shellWord(paths.wgQuick);
    const QString conf = shellQuoted(copyFile(paths));
    const QString name = shellWord(paths.nameFile);
    // The configuration path comes with its own single quotes, so the fixed
    // pieces around it stop just outside them.
    return copyAndCheck(paths, digest) + bash + QStringLiteral(" ") + wgQuick + QStringLiteral(" down ") + conf
        + QStringLiteral(" >/dev/null 2>&1; if [ -f ") + name
        + QStringLiteral(" ]; then   pkill -9 -f 'wireguard-go utun' >/dev/null 2>&1;   rm -f ") + name
        + QStringLiteral(" /var/run/wireguard/utun*.sock >/dev/null 2>&1;   sleep 1; fi; (") + bash
        + QStringLiteral(" ") + wgQuick + QStringLiteral(" up ") + conf
        + QStringLiteral(" >/dev/null 2>&1) & disown; SUCCESS=0; i=0; while [ $i -lt 30 ]; do   [ -f ") + name
        + QStringLiteral(" ] && { SUCCESS=1; break; };   sleep 0.5;   i=$((i+1)); done; if [ $SUCCESS -eq 1 ]; "
                         "then   sleep 2;   [ -f ")
        + name + QStringLiteral(" ] && exit 0 || exit 1; else   exit 1; fi");
}

QString disconnectScript(const Paths &paths)
{
    const QString bash = shellWord(paths.bash);
    const QString wgQuick = shellWord(paths.wgQuick);
    const QString copy = copyFile(paths);
    const QString conf = shellQuoted(copy);
    const QString name = shellWord(paths.nameFile);
    // Without root's copy (a tunnel brought up before copies were made)
    // there is nothing wg-quick down may read: straight to the forced
    // clean-up when the name file is there.
    return QStringLiteral("if [ -f ") + shellWord(copy) + QStringLiteral(" ]; then   (") + bash + QStringLiteral(" ")
        + wgQuick + QStringLiteral(" down ") + conf
        + QStringLiteral(" >/dev/null 2>&1) & disown; GONE=0; i=0; while [ $i -lt 20 ]; do   [ -f ") + name
        + QStringLiteral(" ] || { GONE=1; break; };   sleep 0.5;   i=$((i+1)); done; else   GONE=0; [ -f ") + name
        + QStringLiteral(" ] || GONE=1; fi; if [ $GONE -eq 0 ]; then   "
                         "pkill -9 -f 'wireguard-go utun' >/dev/null 2>&1;   rm -f ")
        + name
        + QStringLiteral(" /var/run/wireguard/utun*.sock >/dev/null 2>&1; fi; route -n delete -net 0.0.0.0/1 "
                         ">/dev/null 2>&1; route -n delete -net 128.0.0.0/1 >/dev/null 2>&1; exit 0");
}

std::optional<QString> appleScriptString(QStringView script)
{
    if (!script.isValidUtf16())
        return std::nullopt;
    QString escaped;
    escaped.reserve(script.size() + 16);
    for (QChar c : script) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\':
            escaped += QStringLiteral("\\\\");
            continue;
        case u'"':
            escaped += QStringLiteral("\\\"");
            continue;
        case u'\n':
            escaped += QStringLiteral("\\n");
            continue;
        case u'\r':
            escaped += QStringLiteral("\\r");
            continue;
        case u'\t':
            escaped += QStringLiteral("\\t");
            continue;
        default:
            break;
        }
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            return std::nullopt;
        escaped += c;
    }
    return escaped;
}

std::optional<QString> administratorStatement(QStringView script)
{
    const std::optional<QString> literal = appleScriptString(script);
    if (!literal)
        return std::nullopt;
    return QStringLiteral("do shell script \"") + *literal + QStringLiteral("\" with administrator privileges");
}

static bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85);
}

static bool isIgnorable(QChar c)
{
    // bash drops NUL characters when it reads a line; format characters (byte
    // order marks, zero-width joiners) are dropped too so that no spelling
    // slips past the comparison below.
    return c.isNull() || c.category() == QChar::Other_Format;
}

bool containsHookCommands(QStringView configText)
{
    static const std::array<QString, 4> hooks{
        QStringLiteral("PreUp"), QStringLiteral("PostUp"), QStringLiteral("PreDown"), QStringLiteral("PostDown")};
    QString key;
    bool inComment = false;
    bool keyDone = false;
    auto lineHasHook = [&]() {
        const QString trimmed = key.trimmed();
        return std::any_of(hooks.begin(), hooks.end(),
            [&](const QString &hook) { return trimmed.compare(hook, Qt::CaseInsensitive) == 0; });
    };
    for (QChar c : configText) {
        if (isLineEnd(c)) {
            if (lineHasHook())
                return true;
            key.clear();
            inComment = false;
            keyDone = false;
            continue;
        }
        if (inComment || keyDone || isIgnorable(c))
            continue;
        if (c == u'#')
            inComment = true;
        else if (c == u'=')
            keyDone = true;
        else
            key += c;
    }
    return lineHasHook();
}

QString failureMessage(Operation operation, const QByteArray &standardError)
{
    const QString errorText = QString::fromUtf8(standardError).trimmed();
    if (errorText.contains(QStringLiteral("User canceled"), Qt::CaseSensitive))
        return cancelMessage(operation);
    // osascript ends its error text with the script's exit status as the
    // error number: "… execution error: … (65)".
    if (operation == Operation::Connect && errorText.endsWith(QStringLiteral("(%1)").arg(configChangedExitCode)))
        return configChangedMessage();
    return (failurePrefix(operation) + errorText).trimmed();
}

} // namespace TunnelScripts
