import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TavroVPN

// Password recovery, second step: the e-mailed code and a new password. On
// success the window's message bar confirms and every page above the first
// closes, so the sign-in screen shows. Uses a backend client of its own; the
// session is never touched.
Page {
    id: screen
    objectName: "resetPasswordScreen"
    property var app
    // The address the forgot-password screen sent, already trimmed.
    property string email

    background: Rectangle { color: Theme.pageBackground }
    header: TitleBar {
        title: "Reset Password"
        onBack: screen.app.close(screen)
    }

    ResetPasswordScreenState {
        id: form
        objectName: "resetPasswordScreenState"
        email: screen.email
        onPasswordReset: (message, durationMs) => {
            screen.app.showMessage(message, durationMs)
            screen.app.closeToFirst()
        }
    }

    FormColumn {
        anchors.fill: parent
        maxWidth: 380

        Label {
            objectName: "introText"
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            text: form.introText
            textFormat: Text.PlainText
            color: Theme.textMuted
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        // Any characters may be typed; the seventh is refused.
        LabeledTextField {
            objectName: "codeField"
            Layout.fillWidth: true
            label: "Reset Code"
            maximumLength: 6
            errorText: form.codeError
            onTextChanged: form.code = text
            Component.onCompleted: field.forceActiveFocus()
        }
        LabeledTextField {
            objectName: "newPasswordField"
            Layout.fillWidth: true
            label: "New Password"
            password: true
            obscured: form.obscurePassword
            errorText: form.passwordError
            onTextChanged: form.password = text
            onToggleObscured: form.toggleObscurePassword()
        }
        ErrorBox {
            objectName: "errorBox"
            Layout.fillWidth: true
            message: form.errorText
        }
        FilledButton {
            objectName: "resetPasswordButton"
            Layout.fillWidth: true
            text: "Reset Password"
            busy: form.busy
            onClicked: form.submit()
        }
    }
}
