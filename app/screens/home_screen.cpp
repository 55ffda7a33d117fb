/*
 * Derives everything the home screen shows from the current session plus the one id the user
 * picked. The constructor ties sessionChanged to watchSession, which moves the single
 * changed-connection to the new session and refreshes at once. refresh rebuilds the server items
 * and then emits changed(), after which each getter recomputes from the session when read. Only
 * m_pickedServerId and the item list are stored, so the getters cannot drift from the session.
 */
#include "screens/home_screen.h"

HomeScreenState::HomeScreenState(QObject *parent)
    : ScreenState(parent)
{
    QObject::connect(this, &ScreenState::sessionChanged, this, &HomeScreenState::watchSession);
}

void HomeScreenState::watchSession()
{
    // Drops the connection to the previous session first, so a replaced session no longer triggers
    // refresh.
    QObject::disconnect(m_sessionWatch);
    if (SessionProvider *s = session())
        m_sessionWatch = QObject::connect(s, &SessionProvider::changed, this, &HomeScreenState::refresh);
    // Refreshes even when there is no session, which empties the list.
    refresh();
}

void HomeScreenState::refresh()
{
    QVariantList items;
    if (const SessionProvider *s = session()) {
        for (const VpnServer &server : s->servers())
            items.append(
                QVariantMap{{QStringLiteral("value"), server.id()}, {QStringLiteral("text"), itemText(server)}});
    }
    // QVariantList compares element by element, so an unchanged list emits no serverItemsChanged.
    if (items != m_serverItems) {
        m_serverItems = std::move(items);
        emit serverItemsChanged();
    }
    // changed() is emitted on every refresh, even when the list stayed the same.
    emit changed();
}

std::optional<VpnServer> HomeScreenState::selectedServer() const
{
    const int index = selectedIndex();
    if (index < 0)
        return std::nullopt;
    // selectedIndex() is non-negative only with a session and a non-empty list, and it is always a
    // valid position in that list, so at() stays in range here.
    return session()->servers().at(index);
}

int HomeScreenState::selectedIndex() const
{
    const SessionProvider *s = session();
    if (!s || s->servers().isEmpty())
        return -1;
    // The connected server wins over the picked one; a key not found in the list, such as a picked
    // id whose server is gone, falls through to the first server, index 0.
    const std::optional<qint64> key = s->connectedServerId() ? s->connectedServerId() : m_pickedServerId;
    if (key) {
        const auto &servers = s->servers();
        for (qsizetype i = 0; i < servers.size(); ++i) {
            if (servers.at(i).id() == *key)
                return int(i);
        }
    }
    return 0;
}

bool HomeScreenState::connectedHere() const
{
    const SessionProvider *s = session();
    if (!s || s->stage() != SessionProvider::Connected || !s->connectedServerId())
        return false;
    const auto selected = selectedServer();
    return selected && selected->id() == *s->connectedServerId();
}

bool HomeScreenState::inTransition() const
{
    const SessionProvider *s = session();
    return s && (s->stage() == SessionProvider::Connecting || s->stage() == SessionProvider::Disconnecting);
}

bool HomeScreenState::mayConnect() const
{
    const SessionProvider *s = session();
    return s && s->customer() && s->customer()->canConnect();
}

bool HomeScreenState::needsVoucher() const
{
    const SessionProvider *s = session();
    return s && s->customer() && s->customer()->needsVoucher();
}

bool HomeScreenState::bannerShown() const
{
    const SessionProvider *s = session();
    return s && s->customer() && !s->customer()->canConnect();
}

QString HomeScreenState::bannerText() const
{
    if (!bannerShown())
        return {};
    const Customer &customer = *session()->customer();
    // A reason given by the customer takes precedence; otherwise, for status "expired", the text
    // reads "Your plan is expired. Redeem a voucher from Profile to reactivate."
    if (const auto reason = customer.connectBlockedReason())
        return *reason;
    return QStringLiteral("Your plan is ") + customer.status()
        + QStringLiteral(". Redeem a voucher from Profile to reactivate.");
}

QVariant HomeScreenState::vpnError() const
{
    const SessionProvider *s = session();
    return s && s->vpnError() ? QVariant(*s->vpnError()) : QVariant();
}

bool HomeScreenState::discEnabled() const
{
    return (mayConnect() || needsVoucher()) && selectedIndex() >= 0 && !inTransition();
}

QString HomeScreenState::statusText() const
{
    const SessionProvider *s = session();
    if (s && s->stage() == SessionProvider::Connecting)
        return QStringLiteral("Connecting\u2026");
    if (s && s->stage() == SessionProvider::Disconnecting)
        return QStringLiteral("Disconnecting\u2026");
    if (connectedHere())
        return QStringLiteral("Connected");
    return QStringLiteral("Not Connected");
}

bool HomeScreenState::hasServers() const
{
    const SessionProvider *s = session();
    return s && !s->servers().isEmpty();
}

bool HomeScreenState::listEnabled() const
{
    return !connectedHere() && !inTransition();
}

QString HomeScreenState::itemText(const VpnServer &server)
{
    QString text;
    // For a server with no flag, name "Alpha" and location "Paris", the text is "Alpha — Paris"; a
    // flag is put in front with one space.
    if (const auto flag = server.flag())
        text = *flag + u' ';
    return text + server.name() + QStringLiteral(" \u2014 ") + server.location();
}

void HomeScreenState::pickServer(qint64 serverId)
{
    // The id is not checked against the list; an unknown id makes selectedIndex fall back to 0
    // unless a connected server is found.
    m_pickedServerId = serverId;
    emit changed();
}

void HomeScreenState::tapDisc()
{
    SessionProvider *s = session();
    // The same condition that enables the disc, so a tap arriving while it is disabled does
    // nothing.
    if (!s || !discEnabled())
        return;
    // A customer who needs a voucher is sent to redeem one instead of connecting.
    if (needsVoucher()) {
        emit openRedeemVoucherRequested();
        return;
    }
    // discEnabled() required selectedIndex() >= 0, so selectedServer() holds a value here.
    const qint64 id = selectedServer()->id();
    // Disconnects only when the selected server is the connected one; otherwise connects to the
    // selection.
    if (connectedHere())
        s->startDisconnect(id);
    else
        s->startConnect(id);
}

QVariant HomeScreenState::pickedServerIdValue() const
{
    // A null QVariant when nothing has been picked.
    return m_pickedServerId ? QVariant(*m_pickedServerId) : QVariant();
}

QVariant HomeScreenState::selectedServerValue() const
{
    const auto selected = selectedServer();
    return selected ? QVariant(SessionProvider::toVariant(*selected)) : QVariant();
}
