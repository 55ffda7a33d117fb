import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TavroVPN

// Activate a plan with a voucher code. On success the window's message bar
// confirms it and this page closes, back to the home screen.
Page {
    id: screen
    objectName: "redeemVoucherScreen"
    property var app
    readonly property SessionProvider session: app ? app.session : null

    background: Rectangle { color: Theme.pageBackground }
    header: TitleBar {
        title: "Redeem Voucher"
        onBack: screen.app.close(screen)
    }

    RedeemVoucherScreenState {
        id: form
        objectName: "redeemVoucherScreenState"
        session: screen.session
        onRedeemed: (message, durationMs) => {
            screen.app.showMessage(message, durationMs)
            screen.app.close(screen)
        }
    }

    FormColumn {
        anchors.fill: parent
        maxWidth: 380

        Rectangle {
            objectName: "voucherBadge"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 4
            implicitWidth: 80
            implicitHeight: 80
            radius: 40
            color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
            Icon {
                anchors.centerIn: parent
                name: "ticket"
                size: 40
                color: Theme.accent
            }
        }
        Label {
            objectName: "introText"
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            text: "Enter your voucher code to activate your VPN plan."
            color: Theme.textMuted
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        LabeledTextField {
            objectName: "voucherField"
            Layout.fillWidth: true
            label: "Voucher Code"
            hint: "XXXX-XXXX-XXXX-XXXX"
            capitals: true
            errorText: form.voucherError
            onTextChanged: form.voucher = text
            Component.onCompleted: field.forceActiveFocus()
        }
        ErrorBox {
            objectName: "errorBox"
            Layout.fillWidth: true
            message: screen.session ? screen.session.errorMessage : null
        }
        FilledButton {
            objectName: "activateButton"
            Layout.fillWidth: true
            text: "Activate Voucher"
            busy: form.busy
            onClicked: form.submit()
        }
        TextLink {
            objectName: "findVoucherLink"
            Layout.alignment: Qt.AlignHCenter
            text: "Where can I find my voucher?"
            color: Theme.accent
            onClicked: WebLinks.openFindReseller()
        }
    }
}
