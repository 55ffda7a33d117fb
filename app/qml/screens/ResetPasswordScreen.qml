import QtQuick
import QtQuick.Controls
import TavroVPN

// Placeholder until this screen is built.
Page {
    id: screen
    objectName: "ResetPasswordScreen"
    property var app
    property string email
    header: TitleBar {
        title: "ResetPasswordScreen"
        showBack: screen.StackView.index > 0
        onBack: screen.app.close(screen)
    }
}
