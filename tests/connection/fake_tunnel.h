#pragma once

#include "services/failures.h"
#include "services/vpn_tunnel_service.h"

#include <QCoroSignal>
#include <QObject>
#include <QStringList>
#include <functional>

// A tunnel service that brings nothing up: each of connect and disconnect
// succeeds, fails with a chosen failure, or waits until release() before
// doing so. Used where the real scripts cannot run (fault injection, exit
// hook, screen tests).
class FakeTunnel : public QObject, public VpnTunnelService
{
    Q_OBJECT

public:
    struct Behaviour
    {
        // Thrown when set; none means success.
        std::function<void()> fail;
        // Wait for release() before succeeding or failing.
        bool hold = false;
    };

    static std::function<void()> connectFailure(const QString &message)
    {
        return [message] { throw VpnConnectException(message); };
    }
    static std::function<void()> toolMissing(const QString &message)
    {
        return [message] { throw VpnToolMissingException(message); };
    }

    Behaviour onConnect;
    Behaviour onDisconnect;
    QStringList configs; // every configuration text handed to connect
    int connectCalls = 0;
    int disconnectCalls = 0;
    int held = 0;

    QCoro::Task<> connect(QString configText) override
    {
        ++connectCalls;
        configs.append(configText);
        co_await act(&FakeTunnel::onConnect);
    }
    QCoro::Task<> disconnect() override
    {
        ++disconnectCalls;
        co_await act(&FakeTunnel::onDisconnect);
    }

    // Wakes every held call; it then acts on the behaviour set at that time.
    void release() { emit released(); }

signals:
    void released();

private:
    QCoro::Task<> act(Behaviour FakeTunnel::*which)
    {
        if ((this->*which).hold) {
            ++held;
            co_await qCoro(this, &FakeTunnel::released);
            --held;
        }
        if (const auto fail = (this->*which).fail)
            fail();
    }
};
