import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TavroVPN

// Sign-in: e-mail or phone and password. On success the gate replaces this
// screen with the home screen; nothing navigates from here.
Item {
    id: screen
    objectName: "loginScreen"
    property var app
    readonly property SessionProvider session: app ? app.session : null

    LoginScreenState {
        id: form
        objectName: "loginScreenState"
        session: screen.session
    }

    FormColumn {
        anchors.fill: parent
        maxWidth: 380

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 6
            Label {
                objectName: "heading"
                text: "TavroVPN"
                font.pixelSize: 28
                font.bold: true
                color: Theme.textStrong
            }
            Rectangle {
                objectName: "brandDot"
                Layout.alignment: Qt.AlignVCenter
                width: 9
                height: 9
                radius: 4.5
                color: Theme.accent
                Accessible.ignored: true
            }
        }
        Label {
            objectName: "subtitle"
            Layout.fillWidth: true
            Layout.bottomMargin: 12
            text: "Sign in to manage your VPN account"
            font.pixelSize: 14
            color: Theme.textMuted
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        LabeledTextField {
            id: identifierField
            objectName: "identifierField"
            Layout.fillWidth: true
            label: "Email or Phone"
            errorText: form.identifierError
            onTextChanged: form.identifier = text
            Component.onCompleted: field.forceActiveFocus()
        }
        LabeledTextField {
            id: passwordField
            objectName: "passwordField"
            Layout.fillWidth: true
            label: "Password"
            password: true
            obscured: form.obscurePassword
            errorText: form.passwordError
            onTextChanged: form.password = text
            onToggleObscured: form.toggleObscurePassword()
            onSubmitted: form.submitFromKeyboard()
        }
        TextLink {
            objectName: "forgotPasswordLink"
            Layout.alignment: Qt.AlignRight
            text: "Forgot Password?"
            onClicked: screen.app.open("ForgotPasswordScreen")
        }
        ErrorBox {
            objectName: "errorBox"
            Layout.fillWidth: true
            message: screen.session ? screen.session.errorMessage : null
        }
        FilledButton {
            objectName: "logInButton"
            Layout.fillWidth: true
            text: "Log In"
            busy: form.busy
            onClicked: form.submit()
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            spacing: 12
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.fieldBorder; Accessible.ignored: true }
            Label { objectName: "orText"; text: "or"; color: Theme.textMuted; font.pixelSize: 12; Accessible.ignored: true }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.fieldBorder; Accessible.ignored: true }
        }
        OutlinedButton {
            objectName: "createAccountButton"
            Layout.fillWidth: true
            text: "Create Account"
            iconName: "person-add"
            tint: Theme.accent
            onClicked: screen.app.open("CreateAccountScreen")
        }
    }
}
