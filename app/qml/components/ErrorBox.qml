import QtQuick
import QtQuick.Controls
import TavroVPN

// A full-width pale red box with the error text in red. It takes no space
// while there is no text to show (message is null or undefined). A screen
// reader reads the text out when the box appears or its text changes.
Rectangle {
    id: box
    property var message: null
    readonly property bool shown: message !== null && message !== undefined
    readonly property string shownText: shown ? String(message) : ""

    visible: shown
    implicitHeight: shown ? text.implicitHeight + 24 : 0
    radius: 8
    color: Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.08)

    Accessible.role: Accessible.AlertMessage
    Accessible.name: shownText

    Label {
        id: text
        objectName: "errorText"
        anchors.fill: parent
        anchors.margins: 12
        text: box.shownText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.error
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
        // The box itself carries the text for assistive technology.
        Accessible.ignored: true
    }

    Announcer {
        target: box
        text: box.shownText
        active: box.visible
    }
}
