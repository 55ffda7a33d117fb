import QtQuick
import QtQuick.Controls
import TavroVPN

// A full-width pale red box with the error text in red. It takes no space
// while there is no text to show (message is null or undefined).
Rectangle {
    id: box
    property var message: null
    readonly property bool shown: message !== null && message !== undefined

    visible: shown
    implicitHeight: shown ? text.implicitHeight + 24 : 0
    radius: 8
    color: Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.08)

    Label {
        id: text
        objectName: "errorText"
        anchors.fill: parent
        anchors.margins: 12
        text: box.shown ? String(box.message) : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.error
        font.pointSize: 13
        verticalAlignment: Text.AlignVCenter
    }
}
