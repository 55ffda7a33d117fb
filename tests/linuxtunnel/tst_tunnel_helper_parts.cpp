// The root helper's checks that need no root: what a configuration asks of
// the machine, and which of wg-quick's output lines the customer reads.
#include "tunnel_helper.h"

#include <QTest>

class TunnelHelperPartsTest : public QObject
{
    Q_OBJECT

private slots:
    void needs_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<bool>("resolvconf");
        QTest::addColumn<bool>("firewall");
        QTest::newRow("narrow, no DNS") << "[Interface]\nAddress = 10.0.0.2/32\n[Peer]\nAllowedIPs = 10.0.0.0/24\n"
                                        << false << false;
        QTest::newRow("DNS") << "[Interface]\n  dns=1.1.1.1 # resolver\n[Peer]\nAllowedIPs = 10.0.0.0/24\n" << true
                             << false;
        QTest::newRow("empty DNS") << "[Interface]\nDNS =\n" << false << false;
        QTest::newRow("DNS in a peer does not count") << "[Peer]\nDNS = 1.1.1.1\n" << false << false;
        QTest::newRow("full tunnel") << "[Interface]\r\n[Peer]\r\nAllowedIPs = 10.0.0.0/8, 0.0.0.0/0, ::/0\r\n"
                                     << false << true;
        QTest::newRow("IPv6 default only") << "[Peer]\nallowedips=::/0\n" << false << true;
        QTest::newRow("default route in a comment") << "[Peer]\nAllowedIPs = 10.0.0.0/24 # not 0.0.0.0/0\n" << false
                                                    << false;
        QTest::newRow("Table = off") << "[Interface]\nTable = off\n[Peer]\nAllowedIPs = 0.0.0.0/0\n" << false << false;
        QTest::newRow("both") << "[Interface]\nDNS = 10.0.0.1\n[Peer]\nAllowedIPs = 0.0.0.0/0\n" << true << true;
    }
    void needs()
    {
        QFETCH(QString, config);
        QFETCH(bool, resolvconf);
        QFETCH(bool, firewall);
        const TunnelHelper::Needs needs = TunnelHelper::needsOf(config.toStdString());
        QCOMPARE(needs.resolvconf, resolvconf);
        QCOMPARE(needs.firewall, firewall);
    }

    void readableErrors_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("readable");
        QTest::newRow("trace and fallback notice dropped")
            << QString::fromUtf8("[#] ip link add tavrovpn type wireguard\nError: Unknown device type.\n"
                                 "[!] Missing WireGuard kernel module. Falling back to slow userspace implementation.\n"
                                 "[#] wireguard-go tavrovpn\n\u250c\u2500\u2500\u2510\n\u2502   Running wireguard-go "
                                 "\u2502\n\u2514\u2500\u2500\u2518\n[#] ip -4 address add 10.0.0.300/32 dev tavrovpn\n"
                                 "Error: any valid prefix is expected rather than \"10.0.0.300/32\".\n"
                                 "[#] ip link delete dev tavrovpn\n")
            << "Error: any valid prefix is expected rather than \"10.0.0.300/32\".";
        QTest::newRow("a device error that is not the fallback stays")
            << "Error: Unknown device type.\n" << "Error: Unknown device type.";
        QTest::newRow("several lines") << "  first\n\n second  \n" << "first\nsecond";
        QTest::newRow("nothing") << "" << "";
    }
    void readableErrors()
    {
        QFETCH(QString, output);
        QFETCH(QString, readable);
        QCOMPARE(QString::fromStdString(TunnelHelper::readableErrors(output.toStdString())), readable);
    }
};

QTEST_GUILESS_MAIN(TunnelHelperPartsTest)
#include "tst_tunnel_helper_parts.moc"
