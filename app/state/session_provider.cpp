#include "state/session_provider.h"

#include "services/client_factory.h"
#include "state/detached.h"

#include <QPointer>

namespace {

QVariant optionalText(const std::optional<QString> &text) { return text ? QVariant(*text) : QVariant(); }

} // namespace

SessionProvider::SessionProvider(QObject *parent)
    : SessionProvider(ClientFactory::makeApiClient(), AuthStorage(), ClientFactory::makeTunnelService(), parent)
{
}

SessionProvider::SessionProvider(std::shared_ptr<ApiClient> api, AuthStorage authStorage,
                                 std::shared_ptr<VpnTunnel> tunnel, QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_authStorage(std::move(authStorage))
    , m_tunnel(std::move(tunnel))
{
}

SessionProvider::~SessionProvider() = default;

QString SessionProvider::accountFailureMessage(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &refused) {
        return refused.message();
    } catch (const AppFailure &other) {
        return QStringLiteral("Could not reach the server (%1): %2").arg(other.typeName(), other.text());
    } catch (const std::exception &other) {
        return QStringLiteral("Could not reach the server (Error): %1").arg(QString::fromUtf8(other.what()));
    } catch (...) {
        return QStringLiteral("Could not reach the server (Error): unknown failure");
    }
}

QString SessionProvider::connectionFailureMessage(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AppFailure &known) {
        return known.text();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}

QCoro::Task<> SessionProvider::bootstrap()
{
    QPointer self(this);
    auto api = m_api;
    auto storage = m_authStorage;

    std::optional<QString> token;
    bool readFailed = false;
    try {
        token = co_await storage.readToken();
    } catch (...) {
        // An unreadable store counts as no stored session: the app must not
        // stay on the waiting view.
        readFailed = true;
    }
    if (!self)
        co_return;
    if (readFailed || !token) {
        m_status = SignedOut;
        notify();
        co_return;
    }

    std::optional<Customer> customer;
    try {
        customer = co_await api->me();
    } catch (...) {
    }
    if (!self)
        co_return;
    if (customer) {
        m_customer = std::move(customer);
        m_status = SignedIn;
        notify();
        co_await loadServers();
        co_return;
    }

    try {
        co_await storage.clearToken();
    } catch (...) {
        // The token could not be deleted; the customer is still signed out.
    }
    if (!self)
        co_return;
    m_status = SignedOut;
    notify();
}

QCoro::Task<> SessionProvider::loadServers()
{
    QPointer self(this);
    auto api = m_api;
    try {
        auto servers = co_await api->servers();
        if (!self)
            co_return;
        m_servers = std::move(servers);
        notify();
    } catch (...) {
        // The list keeps its old value; nothing is shown.
    }
}

QCoro::Task<bool> SessionProvider::finishSignIn(QCoro::Task<AuthResult> request)
{
    QPointer self(this);
    auto storage = m_authStorage;

    std::optional<AuthResult> result;
    std::exception_ptr failure;
    try {
        result = co_await std::move(request);
        co_await storage.saveToken(result->token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        m_errorMessage = accountFailureMessage(failure);
        notify();
        co_return false;
    }
    m_customer = std::move(result->customer);
    m_status = SignedIn;
    notify();
    co_await loadServers();
    co_return true;
}

QCoro::Task<bool> SessionProvider::login(QString login, QString password)
{
    m_errorMessage.reset();
    notify();
    auto api = m_api;
    co_return co_await finishSignIn(api->login(std::move(login), std::move(password)));
}

QCoro::Task<bool> SessionProvider::registerAccount(QString name, QString phone, QString email, QString password,
                                                   std::optional<QString> voucherCode)
{
    m_errorMessage.reset();
    notify();
    auto api = m_api;
    co_return co_await finishSignIn(api->registerAccount(std::move(name), std::move(phone), std::move(email),
                                                         std::move(password), std::move(voucherCode)));
}

QCoro::Task<bool> SessionProvider::redeemVoucher(QString code)
{
    QPointer self(this);
    auto api = m_api;
    m_errorMessage.reset();
    notify();

    std::optional<Customer> customer;
    std::exception_ptr failure;
    try {
        customer = co_await api->redeemVoucher(std::move(code));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        m_errorMessage = accountFailureMessage(failure);
        notify();
        co_return false;
    }
    m_customer = std::move(customer);
    notify();
    co_return true;
}

QCoro::Task<> SessionProvider::logout()
{
    QPointer self(this);
    auto api = m_api;
    auto storage = m_authStorage;

    if (m_stage == Connected && m_connectedServerId)
        co_await disconnect(*m_connectedServerId);
    if (!self)
        co_return;

    try {
        co_await api->logout();
    } catch (...) {
    }
    try {
        co_await storage.clearToken();
    } catch (...) {
        // Signing out must not fail halfway: the customer is signed out
        // locally even when the store refuses to delete the token (the
        // backend has already been told to forget it).
    }
    if (!self)
        co_return;
    m_customer.reset();
    m_servers = {};
    m_status = SignedOut;
    notify();
}

QCoro::Task<> SessionProvider::connect(qint64 serverId)
{
    QPointer self(this);
    auto api = m_api;
    auto tunnel = m_tunnel;
    m_vpnError.reset();
    m_stage = Connecting;
    notify();

    std::exception_ptr failure;
    try {
        QString config = co_await api->getPeerConfig(serverId);
        if (!self)
            co_return;
        co_await tunnel->connect(std::move(config));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_vpnError = connectionFailureMessage(failure);
        m_stage = Disconnected;
    } else {
        m_connectedServerId = serverId;
        m_stage = Connected;
    }
    notify();
}

QCoro::Task<> SessionProvider::disconnect(qint64 serverId)
{
    QPointer self(this);
    auto api = m_api;
    auto tunnel = m_tunnel;
    m_stage = Disconnecting;
    m_vpnError.reset();
    notify();

    std::exception_ptr failure;
    try {
        co_await tunnel->disconnect();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_vpnError = connectionFailureMessage(failure);
        m_stage = Connected;
        notify();
        co_return;
    }

    try {
        co_await api->revokePeer(serverId);
    } catch (...) {
        // The tunnel is down; a peer the backend did not forget does no harm here.
    }
    if (!self)
        co_return;
    m_connectedServerId.reset();
    m_stage = Disconnected;
    notify();
}

void SessionProvider::startBootstrap() { runDetached(bootstrap()); }
void SessionProvider::startConnect(qint64 serverId) { runDetached(connect(serverId)); }
void SessionProvider::startDisconnect(qint64 serverId) { runDetached(disconnect(serverId)); }

QVariantMap SessionProvider::toVariant(const Customer &c)
{
    return {
        {QStringLiteral("name"), c.name()},
        {QStringLiteral("email"), optionalText(c.email())},
        {QStringLiteral("phone"), c.phone()},
        {QStringLiteral("packageName"), optionalText(c.packageName())},
        {QStringLiteral("status"), c.status()},
        {QStringLiteral("canConnect"), c.canConnect()},
        {QStringLiteral("connectBlockedReason"), optionalText(c.connectBlockedReason())},
        {QStringLiteral("startDate"), optionalText(c.startDate())},
        {QStringLiteral("expiryDate"), optionalText(c.expiryDate())},
        {QStringLiteral("needsVoucher"), c.needsVoucher()},
    };
}

QVariantMap SessionProvider::toVariant(const VpnServer &s)
{
    return {
        {QStringLiteral("id"), s.id()},
        {QStringLiteral("name"), s.name()},
        {QStringLiteral("location"), s.location()},
        {QStringLiteral("flag"), optionalText(s.flag())},
    };
}

QVariant SessionProvider::customerValue() const { return m_customer ? QVariant(toVariant(*m_customer)) : QVariant(); }

QVariantList SessionProvider::serversValue() const
{
    QVariantList list;
    list.reserve(m_servers.size());
    for (const auto &server : m_servers)
        list.append(toVariant(server));
    return list;
}

QVariant SessionProvider::errorMessageValue() const { return optionalText(m_errorMessage); }

QVariant SessionProvider::connectedServerIdValue() const
{
    return m_connectedServerId ? QVariant(*m_connectedServerId) : QVariant();
}

QVariant SessionProvider::vpnErrorValue() const { return optionalText(m_vpnError); }
