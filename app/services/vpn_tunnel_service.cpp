#include "services/vpn_tunnel_service.h"

#include "platform/logging.h"
#include "services/local_paths.h"
#include "services/private_file.h"
#include "services/process_runner.h"
#include "services/tunnel_scripts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace {

QCoro::Task<> runPrivileged(QString statement, TunnelScripts::Operation operation)
{
    // (The arguments are built outside the co_await: GCC 12 cannot compile
    // QStringLiteral inside an awaited expression.)
    const QString program = QStringLiteral("osascript");
    const QStringList arguments{QStringLiteral("-e"), statement};
    const char *step = operation == TunnelScripts::Operation::Connect ? "connect" : "disconnect";
    const ProcessResult result = co_await runProcess(program, arguments);
    // Neither script ever prints the configuration text, so osascript's
    // standard error can be logged as it is.
    if (result.succeeded()) {
        qCInfo(lcTunnel, "The privileged %s step finished with exit code 0.", step);
        co_return;
    }
    qCWarning(lcTunnel).nospace() << "The privileged " << step
                                  << " step failed: " << (result.normalExit ? "exit code " : "crashed, exit code ")
                                  << result.exitCode
                                  << ", standard error: " << QString::fromUtf8(result.standardError).trimmed();
    throw VpnConnectException(TunnelScripts::failureMessage(operation, result.standardError));
}

} // namespace

VpnTunnelService::VpnTunnelService()
    : VpnTunnelService(Environment{})
{
}

VpnTunnelService::VpnTunnelService(Environment environment)
    : m_env(std::move(environment))
{
}

QCoro::Task<QString> VpnTunnelService::resolveWgQuickPath()
{
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return,
    // which would empty the remembered field.
    if (!m_wgQuickPath.isEmpty())
        co_return QString(m_wgQuickPath);
    const std::optional<QString> found = LocalPaths::firstRegularFile(m_env.wgQuickCandidates);
    if (!found)
        throw VpnToolMissingException(TunnelScripts::toolMissingMessage());
    m_wgQuickPath = *found;
    co_return *found;
}

QCoro::Task<QString> VpnTunnelService::resolveBashPath()
{
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return,
    // which would empty the remembered field.
    if (!m_bashPath.isEmpty())
        co_return QString(m_bashPath);
    const std::optional<QString> found = LocalPaths::firstRegularFile(m_env.bashCandidates);
    if (!found)
        throw VpnToolMissingException(TunnelScripts::toolMissingMessage());
    m_bashPath = *found;
    co_return *found;
}

QString VpnTunnelService::homeFolder() const { return LocalPaths::homeFolder(m_env.home); }

QCoro::Task<QString> VpnTunnelService::confDir()
{
    const QString dir = homeFolder() + QLatin1String(configFolder);
    if (!QFileInfo(dir).isDir()) {
        std::error_code error;
        std::filesystem::create_directories(QFile::encodeName(dir).toStdString(), error);
        if (error)
            throw FileSystemFailure(
                QStringLiteral("Could not create the folder %1: %2").arg(dir, QString::fromStdString(error.message())));
    }
    co_return dir;
}

QCoro::Task<QString> VpnTunnelService::confFilePath()
{
    const QString dir = co_await confDir();
    co_return dir + u'/' + QLatin1String(configBaseName) + QLatin1String(configExtension);
}

QCoro::Task<> VpnTunnelService::connect(QString configText)
{
    const QString wgQuick = co_await resolveWgQuickPath();
    const QString bash = co_await resolveBashPath();
    // wg-quick runs these lines as administrator; the backend has no business
    // running commands on this machine.
    if (TunnelScripts::containsHookCommands(configText))
        throw VpnConnectException(TunnelScripts::hookCommandsMessage());
    const QString confFile = co_await confFilePath();
    // root checks its copy of the file against exactly these bytes.
    const QByteArray bytes = configText.toUtf8();
    const TunnelScripts::ConfigDigest digest{
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256), qint64(bytes.size())};
    const std::optional<QString> statement = TunnelScripts::administratorStatement(
        TunnelScripts::connectScript({bash, wgQuick, confFile, m_env.nameFile, m_env.copyFolder}, digest));
    if (!statement)
        throw VpnConnectException(TunnelScripts::unsafePathMessage());

    PrivateFile::write(confFile, bytes);
    // Exit code and output do not matter: the file is already private.
    const QString chmod = QStringLiteral("chmod");
    const QStringList chmodArguments{QStringLiteral("600"), confFile};
    co_await runProcess(chmod, chmodArguments);

    co_await runPrivileged(*statement, TunnelScripts::Operation::Connect);
}

QCoro::Task<> VpnTunnelService::disconnect()
{
    const QString wgQuick = co_await resolveWgQuickPath();
    const QString bash = co_await resolveBashPath();
    // The folder is made as before; the file itself is neither written nor
    // read: the script takes the tunnel down with root's own copy.
    const QString confFile = co_await confFilePath();
    const std::optional<QString> statement = TunnelScripts::administratorStatement(
        TunnelScripts::disconnectScript({bash, wgQuick, confFile, m_env.nameFile, m_env.copyFolder}));
    if (!statement)
        throw VpnConnectException(TunnelScripts::unsafePathMessage());

    co_await runPrivileged(*statement, TunnelScripts::Operation::Disconnect);
}
