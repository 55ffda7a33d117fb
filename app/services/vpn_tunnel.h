#pragma once

#include <QCoroTask>
#include <QString>

// The tunnel the session state drives: brings a WireGuard configuration up
// and takes it down again. Each platform has its own implementation (macOS:
// the administrator scripts through osascript; Linux: the root helper through
// pkexec); the host picks the one for the platform it is built for.
class VpnTunnel
{
public:
    virtual ~VpnTunnel() = default;

    // Writes configText where the platform keeps it and brings the tunnel up.
    virtual QCoro::Task<> connect(QString configText) = 0;
    // Takes the tunnel down.
    virtual QCoro::Task<> disconnect() = 0;
};
