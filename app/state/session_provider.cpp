/*
 * Carries out the session's operations as coroutines that change the provider's state and emit
 * changed() after each visible step. Each coroutine copies the client, store and tunnel handles
 * and a QPointer to the provider before its first wait, then checks that pointer after every wait
 * before touching members. Session generations, the count of tokens being stored and the
 * Completion runs for the connect/disconnect and the sign-out under way let overlapping operations
 * see whether a newer session began or whether an earlier run should be waited for. Failures are
 * caught, logged and turned into errorMessage or vpnError texts.
 */
#include "state/session_provider.h"

#include "platform/logging.h"
#include "services/client_factory.h"
#include "state/detached.h"

#include <QPointer>

namespace {

// An absent text becomes an invalid QVariant, which QML reads as undefined.
QVariant optionalText(const std::optional<QString> &text) { return text ? QVariant(*text) : QVariant(); }

const char *stageName(SessionProvider::VpnStage stage)
{
    switch (stage) {
    case SessionProvider::Disconnected:
        return "disconnected";
    case SessionProvider::Connecting:
        return "connecting";
    case SessionProvider::Connected:
        return "connected";
    case SessionProvider::Disconnecting:
        return "disconnecting";
    }
    // Reached only for a value outside the enum, such as one cast from an int.
    return "unknown";
}

const char *statusName(SessionProvider::SessionStatus status)
{
    switch (status) {
    case SessionProvider::Loading:
        return "loading";
    case SessionProvider::SignedOut:
        return "signedOut";
    case SessionProvider::SignedIn:
        return "signedIn";
    }
    return "unknown";
}

bool underWay(SessionProvider::VpnStage stage)
{
    // The two in-progress stages; Disconnected and Connected are the settled ones.
    return stage == SessionProvider::Connecting || stage == SessionProvider::Disconnecting;
}

// The secrets list goes to describeFailure together with the failure; the default is an empty
// list.
void logFailure(const char *what, std::exception_ptr failure, const QStringList &secrets = {})
{
    qCWarning(lcSession).noquote() << what << "failed:" << Logging::describeFailure(failure, secrets);
}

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
    // Rethrows the stored failure to sort it by type; the first matching handler gives the text.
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

// Same sorting as accountFailureMessage, but every case yields the failure's own text with no
// prefix.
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

bool SessionProvider::changeStage(VpnStage to)
{
    // Starting an operation needs a settled stage; ending one needs the
    // stage that operation set. Starting from connected (a connect to
    // another server) or from disconnected (a disconnect) is allowed: the
    // operations themselves do not look at the stage.
    const bool allowed = (to == Connecting || to == Disconnecting) ? !underWay(m_stage) : underWay(m_stage);
    // E.g. Connected to Connecting: nothing is under way, so it is allowed. Connecting to
    // Disconnecting: refused. Connected to Disconnected: refused, because no operation is under
    // way to end.
    if (!allowed)
        return false;
    qCInfo(lcSession) << "stage" << stageName(m_stage) << "->" << stageName(to);
    m_stage = to;
    return true;
}

void SessionProvider::changeStatus(SessionStatus to)
{
    // Only a real change is logged; the assignment happens either way.
    if (m_status != to)
        qCInfo(lcSession) << "status" << statusName(m_status) << "->" << statusName(to);
    m_status = to;
}

bool SessionProvider::sessionBeganSince(quint64 generation) const
{
    // E.g. generation 3 captured, m_generation still 3, one sign-in saving its token: true, even
    // if that save later fails.
    return m_generation != generation || m_tokensBeingStored > 0;
}

// Restores a stored session at start: no token or an unreadable store gives SignedOut; a token for
// which me() returns a customer gives SignedIn and a server load; any other outcome deletes the
// token and gives SignedOut.
QCoro::Task<> SessionProvider::bootstrap()
{
    // Copies taken before the first wait; after each wait, members are touched only while self
    // still points at the provider.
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
        logFailure("reading the stored token at start", std::current_exception());
    }
    // The provider may have been destroyed during the read; then nothing more is done.
    if (!self)
        co_return;
    if (readFailed || !token) {
        if (!readFailed)
            qCInfo(lcSession) << "no stored session";
        changeStatus(SignedOut);
        notify();
        co_return;
    }

    // Any failure of me(), not only a refusal, leaves this empty and leads to deleting the stored
    // token below.
    std::optional<Customer> customer;
    try {
        customer = co_await api->me();
    } catch (...) {
        logFailure("restoring the stored session", std::current_exception());
    }
    if (!self)
        co_return;
    if (customer) {
        m_customer = std::move(customer);
        // A restored session counts as a new session, so older sign-outs and loads can tell it
        // apart.
        ++m_generation;
        changeStatus(SignedIn);
        notify();
        // Awaited, so bootstrap ends only after the list has loaded or failed.
        co_await loadServers();
        co_return;
    }

    try {
        co_await storage.clearToken();
    } catch (...) {
        // The token could not be deleted; the customer is still signed out.
        logFailure("deleting the unusable stored token", std::current_exception());
    }
    if (!self)
        co_return;
    changeStatus(SignedOut);
    notify();
}

QCoro::Task<> SessionProvider::loadServers()
{
    QPointer self(this);
    auto api = m_api;
    // Compared after the request so a list fetched for an ended session is not shown.
    const quint64 generation = m_generation;
    try {
        auto servers = co_await api->servers();
        if (!self)
            co_return;
        if (m_generation != generation) {
            // The session that asked has ended meanwhile: its list is not
            // the current session's.
            qCInfo(lcSession) << "server list dropped: the session that asked for it has ended";
            co_return;
        }
        m_servers = std::move(servers);
        qCInfo(lcSession) << "server list loaded:" << m_servers.size() << "servers";
        notify();
    } catch (...) {
        // The list keeps its old value; nothing is shown.
        logFailure("loading the server list", std::current_exception());
    }
}

// The shared tail of login and registration: awaits the request, stores the returned token, and
// only when both succeed installs the customer, raises the generation, signs in and loads the
// servers. Returns false with errorMessage set on any failure, and false when the provider is
// gone.
QCoro::Task<bool> SessionProvider::finishSignIn(QCoro::Task<AuthResult> request, QString operation,
                                                QStringList secrets)
{
    QPointer self(this);
    auto storage = m_authStorage;

    std::optional<AuthResult> result;
    std::exception_ptr failure;
    try {
        result = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // From here on this sign-in is a session beginning: a sign-out that
        // started earlier leaves the store to it.
        const bool counted = !self.isNull();
        if (counted)
            ++m_tokensBeingStored;
        try {
            // result holds a value here, because the request did not fail.
            co_await storage.saveToken(result->token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (counted && self)
            --m_tokensBeingStored;
    }
    if (!self)
        co_return false;
    if (failure) {
        logFailure(qPrintable(operation), failure, secrets);
        m_errorMessage = accountFailureMessage(failure);
        notify();
        co_return false;
    }
    // A sign-out started before this sign-in saw the counter or the raised generation through
    // sessionBeganSince, so it leaves this session alone.
    m_customer = std::move(result->customer);
    ++m_generation;
    qCInfo(lcSession).noquote() << operation << "succeeded";
    changeStatus(SignedIn);
    notify();
    co_await loadServers();
    co_return true;
}

QCoro::Task<bool> SessionProvider::login(QString login, QString password)
{
    // Clears the previous error first, so the screen drops it while the request runs.
    m_errorMessage.reset();
    notify();
    auto api = m_api;
    // The password is kept for the log before it is moved into the request.
    QStringList secrets{password};
    co_return co_await finishSignIn(api->login(std::move(login), std::move(password)), QStringLiteral("sign-in"),
                                    std::move(secrets));
}

QCoro::Task<bool> SessionProvider::registerAccount(QString name, QString phone, QString email, QString password,
                                                   std::optional<QString> voucherCode)
{
    m_errorMessage.reset();
    notify();
    auto api = m_api;
    // An absent voucher adds an empty string to the list.
    QStringList secrets{password, voucherCode.value_or(QString())};
    co_return co_await finishSignIn(api->registerAccount(std::move(name), std::move(phone), std::move(email),
                                                         std::move(password), std::move(voucherCode)),
                                    QStringLiteral("registration"), std::move(secrets));
}

QCoro::Task<bool> SessionProvider::redeemVoucher(QString code)
{
    QPointer self(this);
    auto api = m_api;
    // E.g. generation 2 captured and a sign-out completes during the request, raising it to 3: the
    // customer is dropped, but true is still returned because the backend accepted the voucher.
    const quint64 generation = m_generation;
    const QStringList secrets{code};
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
        logFailure("voucher redemption", failure, secrets);
        m_errorMessage = accountFailureMessage(failure);
        notify();
        co_return false;
    }
    qCInfo(lcSession) << "voucher redeemed";
    if (m_generation != generation) {
        // Redeemed for a session that has ended meanwhile: its account is
        // not the one shown now.
        qCInfo(lcSession) << "the redeemed account is not kept: its session has ended";
        co_return true;
    }
    m_customer = std::move(customer);
    notify();
    co_return true;
}

QCoro::Task<> SessionProvider::logout()
{
    // Joins only a run that ends this same generation; a sign-out of a newer session starts its
    // own run and replaces m_signOutRun.
    if (m_signOutRun && m_signOutGeneration == m_generation) {
        // Signing out again while this session's sign-out is under way: wait
        // for that one, without a second request or a second deletion.
        qCInfo(lcSession) << "sign-out requested again: it joins the one under way";
        const std::shared_ptr<Completion> earlier = m_signOutRun;
        co_await Completion::waitFor(earlier);
        co_return;
    }

    QPointer self(this);
    auto api = m_api;
    auto storage = m_authStorage;
    const quint64 generation = m_generation;
    const auto run = std::make_shared<Completion>();
    m_signOutRun = run;
    m_signOutGeneration = generation;
    // Runs however the coroutine ends, including each early co_return. It clears m_signOutRun only
    // if it is still this run, so a newer run stays recorded, and finish() wakes any logout that
    // joined.
    const OnScopeExit finishRun([self, run, this] {
        if (self && m_signOutRun == run)
            m_signOutRun.reset();
        run->finish();
    });
    qCInfo(lcSession) << "sign-out started";

    // A connect or disconnect under way ends first; its outcome decides
    // whether there is a tunnel to take down.
    while (underWay(m_stage) && m_connectionRun) {
        qCInfo(lcSession) << "sign-out waits for the" << stageName(m_stage) << "under way";
        const std::shared_ptr<Completion> connection = m_connectionRun;
        co_await Completion::waitFor(connection);
        if (!self)
            co_return;
    }
    if (sessionBeganSince(generation)) {
        qCInfo(lcSession) << "sign-out stopped: a new session began meanwhile";
        co_return;
    }
    if (m_stage == Connected && m_connectedServerId) {
        // disconnect sets its own stage; a failed or refused disconnect does not stop the
        // sign-out.
        co_await disconnect(*m_connectedServerId);
        if (!self)
            co_return;
        if (sessionBeganSince(generation)) {
            qCInfo(lcSession) << "sign-out stopped: a new session began meanwhile";
            co_return;
        }
    }

    try {
        // A backend failure is only logged; the local sign-out goes on.
        co_await api->logout();
    } catch (...) {
        logFailure("sign-out at the backend (ignored)", std::current_exception());
    }
    // With the provider gone the check is skipped and the token is still deleted.
    if (self && sessionBeganSince(generation)) {
        // The store now holds the new session's token.
        qCInfo(lcSession) << "sign-out stopped before deleting the token: a new session began meanwhile";
        co_return;
    }
    try {
        co_await storage.clearToken();
    } catch (...) {
        // Signing out must not fail halfway: the customer is signed out
        // locally even when the store refuses to delete the token (the
        // backend has already been told to forget it).
        logFailure("deleting the token at sign-out", std::current_exception());
    }
    if (!self)
        co_return;
    if (sessionBeganSince(generation)) {
        qCInfo(lcSession) << "sign-out stopped: a new session began meanwhile";
        co_return;
    }
    // Ending the session raises the generation, so pending server loads and voucher redemptions of
    // it drop their results.
    m_customer.reset();
    m_servers = {};
    ++m_generation;
    changeStatus(SignedOut);
    notify();
}

QCoro::Task<> SessionProvider::connect(qint64 serverId)
{
    // A refused start returns before any run is recorded, so logout has nothing to wait for.
    if (!changeStage(Connecting)) {
        qCWarning(lcSession) << "connect to server" << serverId << "refused: stage is" << stageName(m_stage);
        co_return;
    }
    QPointer self(this);
    auto api = m_api;
    auto tunnel = m_tunnel;
    const auto run = std::make_shared<Completion>();
    // Recorded so that logout can wait for it; the scope guard below clears it, only if it is
    // still this run, and wakes the waiters however the coroutine ends.
    m_connectionRun = run;
    const OnScopeExit finishRun([self, run, this] {
        if (self && m_connectionRun == run)
            m_connectionRun.reset();
        run->finish();
    });
    qCInfo(lcSession) << "connect to server" << serverId;
    m_vpnError.reset();
    notify();

    std::exception_ptr failure;
    try {
        QString config = co_await api->getPeerConfig(serverId);
        // If the provider is gone once the configuration arrives, the tunnel is not started.
        if (!self)
            co_return;
        co_await tunnel->connect(std::move(config));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Success records the server and settles on Connected; any failure sets vpnError and settles
    // on Disconnected.
    if (failure) {
        logFailure("connect", failure);
        m_vpnError = connectionFailureMessage(failure);
        changeStage(Disconnected);
    } else {
        m_connectedServerId = serverId;
        changeStage(Connected);
    }
    notify();
}

// Takes the tunnel down, then asks the backend to revoke the server's peer unless a newer session
// has begun. A tunnel failure returns the stage to Connected with vpnError set and revokes
// nothing.
QCoro::Task<> SessionProvider::disconnect(qint64 serverId)
{
    if (!changeStage(Disconnecting)) {
        qCWarning(lcSession) << "disconnect from server" << serverId << "refused: stage is" << stageName(m_stage);
        co_return;
    }
    QPointer self(this);
    auto api = m_api;
    auto tunnel = m_tunnel;
    // Captured to decide after the tunnel wait whether the revocation still belongs to the current
    // session.
    const quint64 generation = m_generation;
    const auto run = std::make_shared<Completion>();
    m_connectionRun = run;
    const OnScopeExit finishRun([self, run, this] {
        if (self && m_connectionRun == run)
            m_connectionRun.reset();
        run->finish();
    });
    qCInfo(lcSession) << "disconnect from server" << serverId;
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
        logFailure("disconnect", failure);
        m_vpnError = connectionFailureMessage(failure);
        changeStage(Connected);
        notify();
        co_return;
    }

    if (sessionBeganSince(generation)) {
        // The peer belongs to the session that has ended; the store now
        // holds the new session's token, which must not be sent for it.
        qCInfo(lcSession) << "peer not revoked: a new session began while the tunnel went down";
    } else {
        try {
            co_await api->revokePeer(serverId);
        } catch (...) {
            // The tunnel is down; a peer the backend did not forget does no harm here.
            logFailure("revoking the peer (ignored)", std::current_exception());
        }
    }
    if (!self)
        co_return;
    // The revocation's outcome does not matter here: once the tunnel is down the stage is
    // Disconnected.
    m_connectedServerId.reset();
    changeStage(Disconnected);
    notify();
}

// QML gets no result; every operation catches its own failures, so runDetached only logs what
// escapes anyway.
void SessionProvider::startBootstrap() { runDetached(bootstrap()); }
void SessionProvider::startConnect(qint64 serverId) { runDetached(connect(serverId)); }
void SessionProvider::startDisconnect(qint64 serverId) { runDetached(disconnect(serverId)); }

// Optional fields become invalid QVariants through optionalText; the others are stored as they
// are.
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

// No customer gives an invalid QVariant, so QML sees undefined instead of an empty map.
QVariant SessionProvider::customerValue() const { return m_customer ? QVariant(toVariant(*m_customer)) : QVariant(); }

QVariantList SessionProvider::serversValue() const
{
    QVariantList list;
    // One entry per server, in the list's order.
    list.reserve(m_servers.size());
    for (const auto &server : m_servers)
        list.append(toVariant(server));
    return list;
}

QVariant SessionProvider::errorMessageValue() const { return optionalText(m_errorMessage); }

// An absent id becomes an invalid QVariant, which QML sees as undefined.
QVariant SessionProvider::connectedServerIdValue() const
{
    return m_connectedServerId ? QVariant(*m_connectedServerId) : QVariant();
}

QVariant SessionProvider::vpnErrorValue() const { return optionalText(m_vpnError); }
