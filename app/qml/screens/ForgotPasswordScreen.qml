import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TavroVPN

// Password recovery, first step: asks the backend to e-mail a reset code and
// then opens the reset-password screen for that address. Uses a backend
// client of its own; the session is never touched.
Page {
    id: screen
    objectName: "forgotPasswordScreen"
    property var app

    background: Rectangle { color: Theme.pageBackground }
    header: TitleBar {
        title: "Forgot Password"
        onBack: screen.app.close(screen)
    }

    ForgotPasswordScreenState {
        id: form
        objectName: "forgotPasswordScreenState"
        onResetCodeSent: email => screen.app.open("ResetPasswordScreen", { email: email })
    }

    FormColumn {
        anchors.fill: parent
        maxWidth: 380

        Label {
            objectName: "introText"
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            text: "Enter the email on your account. We'll send a 6-digit code to reset your password."
            textFormat: Text.PlainText
            color: Theme.textMuted
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        // Enter in the field sends nothing: only the button does.
        LabeledTextField {
            objectName: "emailField"
            Layout.fillWidth: true
            label: "Email"
            errorText: form.emailError
            onTextChanged: form.email = text
            Component.onCompleted: field.forceActiveFocus()
        }
        ErrorBox {
            objectName: "errorBox"
            Layout.fillWidth: true
            message: form.errorText
        }
        FilledButton {
            objectName: "sendResetCodeButton"
            Layout.fillWidth: true
            text: "Send Reset Code"
            busy: form.busy
            onClicked: form.submit()
        }
    }
}
