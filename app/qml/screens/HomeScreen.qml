import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TavroVPN

// Home: the plan banner, the last connection error, the power disc with the
// connection status under it, and the choice of server. Everything shown is
// worked out by HomeScreenState from the session; taps go through it too.
Page {
    id: screen
    objectName: "homeScreen"
    property var app
    readonly property SessionProvider session: app ? app.session : null

    HomeScreenState {
        id: home
        objectName: "homeScreenState"
        session: screen.session
        onOpenRedeemVoucherRequested: screen.app.open("RedeemVoucherScreen")
    }

    readonly property color ringColor: home.connectedHere ? Theme.accent : Theme.error

    background: Rectangle { color: Theme.pageBackground }

    header: ToolBar {
        id: titleBar
        objectName: "homeTitleBar"
        // First in Tab order and for screen readers, as it is seen.
        Component.onCompleted: ItemOrder.putBefore(titleBar, screen.contentItem)
        background: Rectangle {
            implicitHeight: 56
            color: Theme.titleBarBackground
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            spacing: 8
            Label {
                objectName: "homeTitle"
                text: "TavroVPN"
                color: Theme.titleBarForeground
                font.pixelSize: 20
                font.bold: true
            }
            Rectangle {
                objectName: "brandDot"
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: 8
                implicitHeight: 8
                radius: 4
                color: Theme.accent
                Accessible.ignored: true
            }
            Item { Layout.fillWidth: true }
            IconButton {
                objectName: "profileButton"
                name: qsTr("Profile")
                iconName: "person-outline"
                onClicked: screen.app.open("ProfileScreen")
            }
        }
    }

    FormColumn {
        anchors.fill: parent
        maxWidth: 460
        spacing: 20

        // The plan does not allow connecting.
        Rectangle {
            objectName: "planBanner"
            Layout.fillWidth: true
            visible: home.bannerShown
            implicitHeight: bannerColumn.implicitHeight + 28
            radius: Theme.cornerRadius
            color: Qt.rgba(Theme.amber.r, Theme.amber.g, Theme.amber.b, 0.08)
            border.width: 1
            border.color: Qt.rgba(Theme.amber.r, Theme.amber.g, Theme.amber.b, 0.25)

            ColumnLayout {
                id: bannerColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 14
                spacing: 12
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Icon {
                        Layout.alignment: Qt.AlignTop
                        name: "info"
                        size: 20
                        color: Theme.amber
                    }
                    Label {
                        objectName: "planBannerText"
                        Layout.fillWidth: true
                        text: home.bannerText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.amber
                        font.pixelSize: 13
                    }
                }
                OutlinedButton {
                    objectName: "redeemVoucherButton"
                    Layout.fillWidth: true
                    visible: home.redeemButtonShown
                    text: "Redeem Voucher"
                    tint: Theme.amber
                    onClicked: screen.app.open("RedeemVoucherScreen")
                }
            }
        }

        ErrorBox {
            objectName: "connectionErrorBox"
            Layout.fillWidth: true
            message: home.vpnError
        }

        // The power disc: white, a coloured ring, a soft shadow drawn here
        // (the software renderer has no elevation effects).
        Item {
            id: disc
            objectName: "powerDisc"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            implicitWidth: 160
            implicitHeight: 160
            enabled: home.discEnabled
            activeFocusOnTab: true
            // Named after what a tap does now; the status label is its
            // description, and a screen reader's "Press" is a tap.
            Accessible.role: Accessible.Button
            Accessible.name: home.needsVoucher ? "Redeem voucher"
                                               : home.connectedHere ? "Disconnect" : "Connect"
            Accessible.description: home.statusText
            Accessible.focusable: true
            Accessible.onPressAction: home.tapDisc()
            Keys.onSpacePressed: home.tapDisc()
            Keys.onReturnPressed: home.tapDisc()
            Keys.onEnterPressed: home.tapDisc()

            Repeater {
                model: [{ "spread": 14, "offset": 6, "alpha": 0.025 },
                        { "spread": 10, "offset": 5, "alpha": 0.035 },
                        { "spread": 6, "offset": 4, "alpha": 0.05 },
                        { "spread": 3, "offset": 3, "alpha": 0.06 }]
                Rectangle {
                    x: -modelData.spread
                    y: -modelData.spread + modelData.offset
                    width: disc.width + 2 * modelData.spread
                    height: width
                    radius: width / 2
                    color: Qt.rgba(0, 0, 0, modelData.alpha)
                    Accessible.ignored: true
                }
            }
            Rectangle {
                objectName: "focusRing"
                anchors.fill: parent
                anchors.margins: -6
                radius: width / 2
                color: "transparent"
                border.width: 2
                border.color: Qt.rgba(screen.ringColor.r, screen.ringColor.g, screen.ringColor.b, 0.45)
                visible: disc.activeFocus
            }
            Rectangle {
                objectName: "powerRing"
                anchors.fill: parent
                radius: width / 2
                color: "white"
                border.width: 3
                border.color: screen.ringColor
            }
            Spinner {
                objectName: "powerSpinner"
                anchors.centerIn: parent
                width: 56
                height: 56
                strokeWidth: 4
                color: screen.ringColor
                visible: home.inTransition
            }
            Icon {
                objectName: "powerIcon"
                anchors.centerIn: parent
                name: "power"
                size: 56
                color: screen.ringColor
                visible: !home.inTransition
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: disc.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: home.tapDisc()
            }
        }

        Label {
            objectName: "statusLabel"
            Layout.alignment: Qt.AlignHCenter
            text: home.statusText
            font.bold: true
            font.pixelSize: 22
            color: home.connectedHere ? Theme.accent : Theme.error
        }

        Label {
            objectName: "noServersText"
            Layout.fillWidth: true
            Layout.topMargin: 8
            visible: !home.hasServers
            text: "No servers available right now."
            color: Theme.textMuted
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        ComboBox {
            id: serverList
            objectName: "serverList"
            Layout.fillWidth: true
            Layout.topMargin: 8
            visible: home.hasServers
            enabled: home.listEnabled
            model: home.serverItems
            textRole: "text"
            valueRole: "value"
            currentIndex: home.selectedIndex
            topInset: 0
            bottomInset: 0
            leftPadding: 14
            rightPadding: 14 + indicator.width + spacing
            onActivated: index => home.pickServer(valueAt(index))
            Accessible.name: "Server"
            Accessible.description: displayText

            contentItem: Label {
                objectName: "serverListText"
                text: serverList.displayText
                textFormat: Text.PlainText
                font.pixelSize: 14
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                color: serverList.enabled ? Theme.textStrong : Theme.textMuted
            }
            background: Rectangle {
                implicitHeight: 48
                radius: Theme.cornerRadius
                color: Theme.fieldFill
                border.width: serverList.visualFocus ? 2 : Theme.fieldBorderWidth
                border.color: serverList.visualFocus ? Theme.accent : Theme.fieldBorder
            }
            delegate: ItemDelegate {
                required property var modelData
                required property int index
                width: ListView.view ? ListView.view.width : implicitWidth
                highlighted: serverList.highlightedIndex === index
                contentItem: Label {
                    text: modelData.text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                    color: serverList.currentIndex === index ? Theme.accent : Theme.textStrong
                }
            }
        }
    }
}
