#pragma once

#include "services/failures.h"
#include "services/vpn_tunnel.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

// The macOS tunnel. Drives the WireGuard command-line tools: finds bash and
// wg-quick, writes the tunnel configuration file and runs the privileged
// connect and disconnect scripts through osascript. The connect script copies
// the file into root's own folder and checks the copy against the SHA-256 of
// the text written here before wg-quick uses it (see tunnel_scripts.h). Keeps
// no tunnel state besides the two remembered tool paths.
class VpnTunnelService : public VpnTunnel
{
public:
    // Everything the service takes from the machine. The defaults are the
    // real values; tests put fakes in their place.
    struct Environment
    {
        QStringList wgQuickCandidates{
            QStringLiteral("/opt/homebrew/bin/wg-quick"), QStringLiteral("/usr/local/bin/wg-quick")};
        QStringList bashCandidates{QStringLiteral("/opt/homebrew/bin/bash"), QStringLiteral("/usr/local/bin/bash")};
        // The home folder; none means the HOME environment variable.
        std::optional<QString> home;
        QString nameFile = QStringLiteral("/var/run/wireguard/tavrovpn.name");
        // root's own folder for its copy of the configuration.
        QString copyFolder = QStringLiteral("/var/run/tavrovpn");
    };

    // Folder under the home folder, and the file's base name (also the
    // WireGuard interface name) and extension.
    static constexpr auto configFolder = "/Library/Application Support/TavroVPN";
    static constexpr auto configBaseName = "tavrovpn";
    static constexpr auto configExtension = ".conf";

    VpnTunnelService();
    explicit VpnTunnelService(Environment environment);
    ~VpnTunnelService() override = default;

    QString wgQuickPath() const { return m_wgQuickPath; }
    QString bashPath() const { return m_bashPath; }

    // The first candidate that exists (symbolic links followed), remembered
    // for the life of the object; VpnToolMissingException when none does.
    QCoro::Task<QString> resolveWgQuickPath();
    QCoro::Task<QString> resolveBashPath();
    // The configuration folder, created with its parents when missing.
    // FileSystemFailure when the home folder is unknown or not absolute, or
    // the folder cannot be created.
    QCoro::Task<QString> confDir();
    QCoro::Task<QString> confFilePath();

    // Writes configText to the configuration file and brings the tunnel up.
    QCoro::Task<> connect(QString configText) override;
    // Takes the tunnel down.
    QCoro::Task<> disconnect() override;

private:
    QString homeFolder() const;

    Environment m_env;
    QString m_wgQuickPath;
    QString m_bashPath;
};
