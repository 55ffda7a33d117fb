import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TavroVPN

// Create an account, optionally with a voucher code. On success every page
// above the gate closes; the gate shows the home screen by then.
Page {
    id: screen
    objectName: "createAccountScreen"
    property var app
    readonly property SessionProvider session: app ? app.session : null

    background: Rectangle { color: Theme.pageBackground }
    header: TitleBar {
        title: "Create Account"
        onBack: screen.app.close(screen)
    }

    CreateAccountScreenState {
        id: form
        objectName: "createAccountScreenState"
        session: screen.session
        onCloseToFirstRequested: screen.app.closeToFirst()
    }

    FormColumn {
        anchors.fill: parent
        maxWidth: 420

        Label {
            objectName: "introText"
            Layout.fillWidth: true
            Layout.bottomMargin: 4
            text: "A few details to set up your account. Have a voucher code? Enter it below to activate your plan right away."
            color: Theme.textMuted
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            LabeledTextField {
                objectName: "voucherField"
                Layout.fillWidth: true
                label: "Voucher Code (optional)"
                hint: "XXXX-XXXX-XXXX-XXXX"
                capitals: true
                onTextChanged: form.voucher = text
                Component.onCompleted: field.forceActiveFocus()
            }
            TextLink {
                objectName: "findVoucherLink"
                Layout.alignment: Qt.AlignRight
                text: "Where can I find my voucher?"
                pixelSize: 12
                onClicked: WebLinks.openFindReseller()
            }
        }
        LabeledTextField {
            objectName: "nameField"
            Layout.fillWidth: true
            label: "Full Name"
            errorText: form.nameError
            onTextChanged: form.name = text
        }
        LabeledTextField {
            objectName: "phoneField"
            Layout.fillWidth: true
            label: "Phone Number"
            hint: "017XXXXXXXX"
            errorText: form.phoneError
            onTextChanged: form.phone = text
        }
        LabeledTextField {
            objectName: "emailField"
            Layout.fillWidth: true
            label: "Email"
            errorText: form.emailError
            onTextChanged: form.email = text
        }
        LabeledTextField {
            objectName: "passwordField"
            Layout.fillWidth: true
            label: "Password"
            password: true
            obscured: form.obscurePassword
            errorText: form.passwordError
            onTextChanged: form.password = text
            onToggleObscured: form.toggleObscurePassword()
        }
        ErrorBox {
            objectName: "errorBox"
            Layout.fillWidth: true
            message: screen.session ? screen.session.errorMessage : null
        }
        FilledButton {
            objectName: "registerButton"
            Layout.fillWidth: true
            text: "Create Account"
            busy: form.busy
            onClicked: form.submit()
        }
    }
}
