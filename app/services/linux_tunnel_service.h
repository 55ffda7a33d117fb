#pragma once

#include "services/vpn_tunnel.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <sys/types.h>

// The Linux tunnel. Writes the configuration to the user's private file and
// hands the same text, on standard input, to the root helper tavrovpn-tunnel,
// which brings the WireGuard interface "tavrovpn" up with wg-quick. The helper
// runs through pkexec (the system's authorization prompt), or directly when
// the app itself runs as root.
class LinuxTunnelService : public VpnTunnel
{
public:
    // Everything the service takes from the machine. The defaults are the
    // real values; tests put fakes in their place.
    struct Environment
    {
        QStringList wgQuickCandidates{QStringLiteral("/usr/bin/wg-quick"), QStringLiteral("/usr/local/bin/wg-quick")};
        // The root helper; empty means the one installed beside the running
        // executable (helperBeside(applicationDirPath)).
        QString helperPath;
        QString pkexecPath = QStringLiteral("/usr/bin/pkexec");
        // The effective user id; none means the process's own.
        std::optional<uid_t> uid;
        // XDG_CONFIG_HOME and HOME; none means the environment variable.
        std::optional<QString> xdgConfigHome;
        std::optional<QString> home;
    };

    static constexpr auto configFolderName = "TavroVPN";
    static constexpr auto configFileName = "tavrovpn.conf";

    LinuxTunnelService();
    explicit LinuxTunnelService(Environment environment);
    ~LinuxTunnelService() override = default;

    // The helper's place relative to the folder of the executable:
    // <dir>/../libexec/tavrovpn/tavrovpn-tunnel, cleaned.
    static QString helperBeside(const QString &executableDir);

    // The texts shown to the user.
    static QString toolMissingMessage();
    static QString cancelMessage(bool disconnecting);
    static QString refusedMessage(bool disconnecting);
    static QString failurePrefix(bool disconnecting);
    // The message for a failed helper run: exit status, and its standard error.
    static QString failureMessage(bool disconnecting, bool throughPkexec, bool normalExit, int exitCode,
                                  const QByteArray &standardError);

    QString wgQuickPath() const { return m_wgQuickPath; }
    // The first candidate that exists (symbolic links followed), remembered
    // for the life of the object; VpnToolMissingException when none does.
    QCoro::Task<QString> resolveWgQuickPath();
    // $XDG_CONFIG_HOME/TavroVPN (default ~/.config/TavroVPN), created mode 700
    // when missing.
    QString confDir() const;
    QString confFilePath() const;
    // The program and arguments that run the helper with operation ("up" or
    // "down"): pkexec <helper> <operation>, or the helper alone as root.
    QStringList helperCommand(const QString &operation) const;

    QCoro::Task<> connect(QString configText) override;
    QCoro::Task<> disconnect() override;

private:
    QCoro::Task<> runHelper(QString operation, QByteArray standardInput);

    Environment m_env;
    QString m_wgQuickPath;
};
