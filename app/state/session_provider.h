#pragma once

#include "models/customer.h"
#include "models/vpn_server.h"
#include "services/api_client.h"
#include "services/auth_storage.h"
#include "services/vpn_tunnel_service.h"
#include "state/completion.h"

#include <QCoroTask>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <exception>
#include <memory>
#include <optional>

// The one observable object that holds the session: status, signed-in
// customer, server list, connection stage and the last errors. Screens read
// its properties and change it only through its operations, which never
// raise: every failure ends as a message in errorMessage or vpnError.
// "Notify" is one synchronous emit of changed().
//
// The object keeps its own rules for overlapping work, on top of the
// screens' busy flags and disabled controls:
// - stage changes in one place (changeStage): connect and disconnect start
//   only when neither is under way; a call made while one is under way is
//   refused and changes nothing;
// - logout first waits for a connect or disconnect under way, then takes the
//   tunnel down if it is up; a logout while one is under way joins it;
// - a session that begins (sign-in, registration) while an older logout is
//   under way is never touched by it: that logout sends no /logout, deletes
//   no token and leaves status alone; a disconnect that ends after such a
//   new session began does not revoke the old peer with the new token.
class SessionProvider : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(SessionStatus status READ status NOTIFY changed)
    Q_PROPERTY(QVariant customer READ customerValue NOTIFY changed)
    Q_PROPERTY(QVariantList servers READ serversValue NOTIFY changed)
    Q_PROPERTY(QVariant errorMessage READ errorMessageValue NOTIFY changed)
    Q_PROPERTY(VpnStage stage READ stage NOTIFY changed)
    Q_PROPERTY(QVariant connectedServerId READ connectedServerIdValue NOTIFY changed)
    Q_PROPERTY(QVariant vpnError READ vpnErrorValue NOTIFY changed)

public:
    enum SessionStatus { Loading, SignedOut, SignedIn };
    Q_ENUM(SessionStatus)
    enum VpnStage { Disconnected, Connecting, Connected, Disconnecting };
    Q_ENUM(VpnStage)

    // Builds its client, token store and tunnel service through ClientFactory.
    explicit SessionProvider(QObject *parent = nullptr);
    SessionProvider(std::shared_ptr<ApiClient> api, AuthStorage authStorage, std::shared_ptr<VpnTunnel> tunnel,
                    QObject *parent = nullptr);
    ~SessionProvider() override;

    SessionStatus status() const { return m_status; }
    const std::optional<Customer> &customer() const { return m_customer; }
    const QList<VpnServer> &servers() const { return m_servers; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    VpnStage stage() const { return m_stage; }
    std::optional<qint64> connectedServerId() const { return m_connectedServerId; }
    const std::optional<QString> &vpnError() const { return m_vpnError; }

    QCoro::Task<> bootstrap();
    QCoro::Task<> loadServers();
    QCoro::Task<bool> login(QString login, QString password);
    QCoro::Task<bool> registerAccount(QString name, QString phone, QString email, QString password,
                                      std::optional<QString> voucherCode);
    QCoro::Task<bool> redeemVoucher(QString code);
    QCoro::Task<> logout();
    QCoro::Task<> connect(qint64 serverId);
    QCoro::Task<> disconnect(qint64 serverId);

    // Starts the operation and lets it run on its own (for QML).
    Q_INVOKABLE void startBootstrap();
    Q_INVOKABLE void startConnect(qint64 serverId);
    Q_INVOKABLE void startDisconnect(qint64 serverId);

    // The texts the operations show for a failure: account operations
    // prefix everything that is not a backend refusal; connection
    // operations show the failure's own text.
    static QString accountFailureMessage(std::exception_ptr failure);
    static QString connectionFailureMessage(std::exception_ptr failure);

    static QVariantMap toVariant(const Customer &customer);
    static QVariantMap toVariant(const VpnServer &server);

signals:
    void changed();

private:
    void notify() { emit changed(); }
    // The one place where stage changes. False (and nothing changed) when the
    // change would start an operation while one is under way, or end one that
    // is not.
    bool changeStage(VpnStage to);
    void changeStatus(SessionStatus to);
    // True when a session began after the one of this generation (or is
    // beginning: its token is being stored).
    bool sessionBeganSince(quint64 generation) const;
    QCoro::Task<bool> finishSignIn(QCoro::Task<AuthResult> request, QString operation, QStringList secrets);
    QVariant customerValue() const;
    QVariantList serversValue() const;
    QVariant errorMessageValue() const;
    QVariant connectedServerIdValue() const;
    QVariant vpnErrorValue() const;

    // In order of declaration: api, authStorage, tunnel, status, customer,
    // servers, errorMessage, stage, connectedServerId, vpnError. The client,
    // store and tunnel are shared with the coroutines that use them, so a
    // request under way never outlives the object it runs on.
    std::shared_ptr<ApiClient> m_api;
    AuthStorage m_authStorage;
    std::shared_ptr<VpnTunnel> m_tunnel;
    SessionStatus m_status = Loading;
    std::optional<Customer> m_customer;
    QList<VpnServer> m_servers;
    std::optional<QString> m_errorMessage;
    VpnStage m_stage = Disconnected;
    std::optional<qint64> m_connectedServerId;
    std::optional<QString> m_vpnError;

    // Counts sessions: raised when one begins and when one ends.
    quint64 m_generation = 0;
    // Sign-ins whose new token is being written to the store.
    int m_tokensBeingStored = 0;
    // The connect or disconnect under way, if any.
    std::shared_ptr<Completion> m_connectionRun;
    // The logout under way, if any, and the session generation it ends.
    std::shared_ptr<Completion> m_signOutRun;
    quint64 m_signOutGeneration = 0;
};
