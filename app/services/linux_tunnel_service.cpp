/*
 * Runs the Linux tunnel by writing the WireGuard configuration to a per-user file and passing the
 * same text on standard input to a root helper. The helper is started through pkexec unless the
 * effective user is root. connect and disconnect both first find wg-quick among the candidate
 * paths and cache it. runHelper then checks that the helper and pkexec exist, runs the command and
 * logs the outcome; a failed run becomes a VpnConnectException whose text failureMessage chooses.
 * Environment supplies every value that depends on the machine, and the constructor fills in the
 * helper path when it is left empty.
 */
#include "services/linux_tunnel_service.h"

#include "platform/logging.h"
#include "services/failures.h"
#include "services/local_paths.h"
#include "services/private_file.h"
#include "services/process_runner.h"
#include "services/tunnel_scripts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only absolute paths pass; a relative or empty value becomes empty so the caller falls back to
// the home folder.
QString absoluteOrEmpty(const QString &path)
{
    return path.startsWith(u'/') ? path : QString();
}

} // namespace

LinuxTunnelService::LinuxTunnelService()
    : LinuxTunnelService(Environment{})
{
}

LinuxTunnelService::LinuxTunnelService(Environment environment)
    : m_env(std::move(environment))
{
    if (m_env.helperPath.isEmpty())
        m_env.helperPath = helperBeside(QCoreApplication::applicationDirPath());
}

QString LinuxTunnelService::helperBeside(const QString &executableDir)
{
    // Example: for /usr/bin, cleanPath resolves /usr/bin/../libexec to /usr/libexec, which is then
    // followed by the helper's folder and name.
    return QDir::cleanPath(executableDir + QStringLiteral("/../libexec/tavrovpn/tavrovpn-tunnel"));
}

QString LinuxTunnelService::toolMissingMessage()
{
    return QStringLiteral("WireGuard tools aren't installed. Install them with: sudo apt install wireguard-tools, then "
                          "try connecting again.");
}

QString LinuxTunnelService::cancelMessage(bool disconnecting)
{
    return disconnecting ? QStringLiteral("The authorization prompt was cancelled \u2014 the VPN tunnel may still be "
                                          "running. Try disconnecting again.")
                         : QStringLiteral("The authorization prompt was cancelled.");
}

QString LinuxTunnelService::refusedMessage(bool disconnecting)
{
    return disconnecting ? QStringLiteral("The system refused the authorization to stop the VPN tunnel \u2014 it may "
                                          "still be running. Try disconnecting again.")
                         : QStringLiteral("The system refused the authorization to start the VPN tunnel.");
}

QString LinuxTunnelService::failurePrefix(bool disconnecting)
{
    return disconnecting ? QStringLiteral("Could not fully stop the VPN tunnel. ")
                         : QStringLiteral("Could not start the VPN tunnel. ");
}

QString LinuxTunnelService::failureMessage(
    bool disconnecting, bool throughPkexec, bool normalExit, int exitCode, const QByteArray &standardError)
{
    // pkexec ends with 126 when the prompt was dismissed and 127 when the
    // authorization was refused (or no agent could ask); the helper itself
    // never uses either code.
    if (throughPkexec && normalExit && exitCode == 126)
        return cancelMessage(disconnecting);
    if (throughPkexec && normalExit && exitCode == 127)
        return refusedMessage(disconnecting);
    // With empty standard error, the outer trim drops the prefix's trailing space, giving "Could
    // not start the VPN tunnel."; any error text is appended after that space.
    return (failurePrefix(disconnecting) + QString::fromUtf8(standardError).trimmed()).trimmed();
}

// The cached path is never checked again, so a wg-quick removed after the first lookup is not
// noticed here.
QCoro::Task<QString> LinuxTunnelService::resolveWgQuickPath()
{
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
    if (!m_wgQuickPath.isEmpty())
        co_return QString(m_wgQuickPath);
    const std::optional<QString> found = LocalPaths::firstRegularFile(m_env.wgQuickCandidates);
    // connect and disconnect await this first, so a missing tool is reported before any
    // authorization prompt appears.
    if (!found)
        throw VpnToolMissingException(toolMissingMessage());
    m_wgQuickPath = *found;
    co_return *found;
}

QString LinuxTunnelService::confDir() const
{
    // An XDG_CONFIG_HOME that is not absolute is to be ignored, as the base
    // directory rules say; then ~/.config.
    QString base
        = absoluteOrEmpty(m_env.xdgConfigHome ? *m_env.xdgConfigHome : QFile::decodeName(qgetenv("XDG_CONFIG_HOME")));
    // Example: XDG_CONFIG_HOME="conf" is not absolute, so the base becomes <home>/.config, and the
    // config folder name is appended to it.
    if (base.isEmpty()) {
        base = LocalPaths::homeFolder(m_env.home) + QStringLiteral("/.config");
    }
    const QString dir = QDir::cleanPath(base) + u'/' + QLatin1String(configFolderName);
    // Runs on every call, so confFilePath also makes sure the folder exists before the file is
    // written.
    PrivateFile::makeFolder(dir);
    return dir;
}

QString LinuxTunnelService::confFilePath() const
{
    return confDir() + u'/' + QLatin1String(configFileName);
}

QStringList LinuxTunnelService::helperCommand(const QString &operation) const
{
    // Uid 0 runs the helper directly as a two-entry list; any other uid puts pkexec in front,
    // giving three entries.
    const uid_t uid = m_env.uid ? *m_env.uid : ::geteuid();
    if (uid == 0)
        return {m_env.helperPath, operation};
    return {m_env.pkexecPath, m_env.helperPath, operation};
}

QCoro::Task<> LinuxTunnelService::runHelper(QString operation, QByteArray standardInput)
{
    const bool disconnecting = operation == QLatin1String("down");
    if (!LocalPaths::isRegularFile(m_env.helperPath))
        throw VpnConnectException(
            QStringLiteral("The TavroVPN tunnel helper is missing (%1). Reinstall TavroVPN, then try again.")
                .arg(m_env.helperPath));
    QStringList command = helperCommand(operation);
    // Whether pkexec is used is read back from the command's length, which helperCommand sets to 3
    // only for pkexec.
    const bool throughPkexec = command.size() == 3;
    if (throughPkexec && !LocalPaths::isRegularFile(m_env.pkexecPath))
        throw VpnConnectException(QStringLiteral("The authorization prompt (pkexec) isn't installed. Install it with: "
                                                 "sudo apt install pkexec, then try again."));
    const QString program = command.takeFirst();
    const ProcessResult result = co_await runProcess(program, command, standardInput);
    // The helper's standard error is wg-quick's and its own, never the
    // configuration or a key.
    qCInfo(lcTunnel).noquote() << "tunnel helper" << operation << (throughPkexec ? "through pkexec" : "as root")
                               << (result.normalExit ? "exit code" : "crashed, code") << result.exitCode;
    if (!result.standardError.trimmed().isEmpty())
        qCInfo(lcTunnel).noquote() << "tunnel helper standard error:"
                                   << QString::fromUtf8(result.standardError).trimmed();
    // failureMessage needs throughPkexec and normalExit because exit codes 126 and 127 only mean a
    // cancelled or refused prompt when pkexec itself exited normally.
    if (!result.succeeded()) {
        throw VpnConnectException(
            failureMessage(disconnecting, throughPkexec, result.normalExit, result.exitCode, result.standardError));
    }
}

QCoro::Task<> LinuxTunnelService::connect(QString configText)
{
    co_await resolveWgQuickPath();
    // wg-quick runs these lines as root; the backend has no business running
    // commands on this machine. (The helper checks again.)
    if (TunnelScripts::containsHookCommands(configText))
        throw VpnConnectException(TunnelScripts::hookCommandsMessage());
    const QByteArray text = configText.toUtf8();
    // The file is written before the helper runs, and the helper also receives the same bytes on
    // standard input.
    PrivateFile::write(confFilePath(), text);
    const QString operation = QStringLiteral("up");
    co_await runHelper(operation, text);
}

QCoro::Task<> LinuxTunnelService::disconnect()
{
    co_await resolveWgQuickPath();
    const QString operation = QStringLiteral("down");
    // Stopping needs no configuration, so standard input is empty.
    co_await runHelper(operation, QByteArray());
}
