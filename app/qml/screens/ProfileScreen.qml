import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TavroVPN

// The signed-in customer's details, the privacy policy, sign-out and the
// app's name, version and maker. Everything shown is read from the session.
Page {
    id: screen
    objectName: "profileScreen"
    property var app
    readonly property SessionProvider session: app ? app.session : null
    readonly property var customer: session ? session.customer : null

    // A customer's text as shown: the dash when there is no customer or the
    // value is absent; an empty text stays empty.
    function valueOf(key) {
        if (!customer)
            return "\u2014"
        const value = customer[key]
        return value === null || value === undefined ? "\u2014" : String(value)
    }

    background: Rectangle { color: Theme.pageBackground }
    header: TitleBar {
        title: "Profile"
        onBack: screen.app.close(screen)
    }

    ProfileScreenActions {
        id: actions
        objectName: "profileScreenActions"
        session: screen.session
        onCloseToFirstRequested: screen.app.closeToFirst()
    }

    component Card: Rectangle {
        default property alias content: cardColumn.data
        property real padding: 20
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 2 * padding
        radius: 12
        color: "white"
        border.width: 1
        border.color: Theme.fieldBorder
        ColumnLayout {
            id: cardColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: parent.padding
            spacing: 0
        }
    }

    // One detail row: label at the left in grey, value at the right edge in
    // dark grey and semi-bold; the last row has no space under it.
    component DetailRow: RowLayout {
        id: row
        property string label
        property string value
        property bool isLast: false
        property string name
        Layout.fillWidth: true
        Layout.bottomMargin: isLast ? 0 : 16
        spacing: 16
        Label {
            objectName: row.name + "Label"
            Layout.alignment: Qt.AlignTop
            text: row.label
            color: Theme.textMuted
            font.pixelSize: 14
        }
        // Shown exactly as the record holds it: a long value wraps (at any
        // character when a word is too long for the line).
        Label {
            objectName: row.name + "Value"
            Layout.fillWidth: true
            text: row.value
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            color: "#374151"
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
    }

    FormColumn {
        anchors.fill: parent
        maxWidth: 460
        spacing: 16

        Card {
            objectName: "detailsCard"
            DetailRow { name: "name"; label: "Name"; value: screen.valueOf("name") }
            DetailRow { name: "phone"; label: "Phone"; value: screen.valueOf("phone") }
            DetailRow { name: "email"; label: "Email"; value: screen.valueOf("email") }
            DetailRow { name: "package"; label: "Package"; value: screen.valueOf("packageName") }
            DetailRow { name: "startDate"; label: "Start Date"; value: screen.valueOf("startDate") }
            DetailRow { name: "expiryDate"; label: "Expiry Date"; value: screen.valueOf("expiryDate"); isLast: true }
        }

        Card {
            padding: 0
            ItemDelegate {
                id: privacyItem
                objectName: "privacyPolicyItem"
                Layout.fillWidth: true
                leftPadding: 20
                rightPadding: 20
                topPadding: 16
                bottomPadding: 16
                // Reached with Tab, shown with a focus ring, pressed with
                // Space; a screen reader's "Press" opens it too.
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Link
                Accessible.name: "Privacy Policy"
                Accessible.description: qsTr("Opens in your web browser")
                Accessible.onPressAction: privacyItem.clicked()
                background: Rectangle {
                    radius: 12
                    color: privacyItem.down ? "#F3F4F6" : privacyItem.hovered || privacyItem.visualFocus ? "#F9FAFB" : "transparent"
                    border.width: privacyItem.visualFocus ? 2 : 0
                    border.color: Theme.accent
                }
                contentItem: RowLayout {
                    spacing: 16
                    Icon {
                        name: "privacy"
                        size: 24
                        color: Theme.accent
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "Privacy Policy"
                        color: Theme.textStrong
                        font.pixelSize: 14
                        Accessible.ignored: true
                        font.weight: Font.Medium
                    }
                    Icon {
                        name: "open-in-new"
                        size: 18
                        color: "#6B7280"
                    }
                }
                onClicked: WebLinks.openPrivacyPolicy()
            }
        }

        OutlinedButton {
            objectName: "signOutButton"
            Layout.fillWidth: true
            text: "Sign Out"
            iconName: "logout"
            tint: Theme.error
            onClicked: actions.signOut()
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 4
            AppVersionLabel {
                objectName: "appVersionLabel"
                Layout.fillWidth: true
            }
            Label {
                objectName: "poweredByLabel"
                Layout.fillWidth: true
                text: "Powered by: Quellstone"
                horizontalAlignment: Text.AlignHCenter
                color: Theme.textMuted
                font.pixelSize: 12
            }
        }
    }
}
