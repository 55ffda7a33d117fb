import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TavroVPN

// Shown instead of the app when the configured backend address is refused.
Rectangle {
    color: Theme.pageBackground
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 12
        Label {
            Layout.fillWidth: true
            text: "TavroVPN cannot start"
            font.pixelSize: 24
            font.bold: true
            color: Theme.textStrong
        }
        ErrorBox {
            Layout.fillWidth: true
            message: configurationError
        }
    }
}
