#pragma once

#include "screens/screen_state.h"

#include <QMetaObject>
#include <QString>
#include <QVariant>
#include <optional>

// The home screen's state: the server the user last chose in the list, and
// everything the screen draws worked out from the session on every change
// (selected server, plan banner, disc, status label, server list). Taps on
// the disc start the session's connect or disconnect and do not wait.
class HomeScreenState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant pickedServerId READ pickedServerIdValue NOTIFY changed)
    Q_PROPERTY(QVariant selectedServer READ selectedServerValue NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    Q_PROPERTY(bool connectedHere READ connectedHere NOTIFY changed)
    Q_PROPERTY(bool inTransition READ inTransition NOTIFY changed)
    Q_PROPERTY(bool mayConnect READ mayConnect NOTIFY changed)
    Q_PROPERTY(bool needsVoucher READ needsVoucher NOTIFY changed)
    Q_PROPERTY(bool bannerShown READ bannerShown NOTIFY changed)
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY changed)
    Q_PROPERTY(bool redeemButtonShown READ needsVoucher NOTIFY changed)
    Q_PROPERTY(QVariant vpnError READ vpnError NOTIFY changed)
    Q_PROPERTY(bool discEnabled READ discEnabled NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool hasServers READ hasServers NOTIFY changed)
    Q_PROPERTY(QVariantList serverItems READ serverItems NOTIFY serverItemsChanged)
    Q_PROPERTY(bool listEnabled READ listEnabled NOTIFY changed)

public:
    explicit HomeScreenState(QObject *parent = nullptr);

    std::optional<qint64> pickedServerId() const { return m_pickedServerId; }
    // The server the screen works with: the connected one, else the picked
    // one, else the first of the list; none when the list is empty.
    std::optional<VpnServer> selectedServer() const;
    // Its position in the session's list, -1 when there is none.
    int selectedIndex() const;

    bool connectedHere() const;
    bool inTransition() const;
    bool mayConnect() const;
    bool needsVoucher() const;
    bool bannerShown() const;
    QString bannerText() const;
    QVariant vpnError() const;
    bool discEnabled() const;
    QString statusText() const;
    bool hasServers() const;
    // One {value: id, text: item text} per server, in the session's order.
    // Replaced only when the list's content changes, so the drop-down list
    // is not rebuilt (and its choice reset) on every session notification.
    QVariantList serverItems() const { return m_serverItems; }
    bool listEnabled() const;

    // The text of a server's item in the drop-down list.
    static QString itemText(const VpnServer &server);

    // The user chose the server with this id in the list.
    Q_INVOKABLE void pickServer(qint64 serverId);
    // A tap (or Space/Enter) on the power disc; does nothing while the disc
    // takes no taps.
    Q_INVOKABLE void tapDisc();

signals:
    // Announced before changed(), so the list's model is in place before
    // its shown item is set.
    void serverItemsChanged();
    void changed();
    void openRedeemVoucherRequested();

private:
    void watchSession();
    void refresh();
    QVariant pickedServerIdValue() const;
    QVariant selectedServerValue() const;

    std::optional<qint64> m_pickedServerId;
    QVariantList m_serverItems;
    QMetaObject::Connection m_sessionWatch;
};
