import QtQuick
import QtQuick.Controls
import TavroVPN

// The window's transient message bar at the bottom. It belongs to the
// window, so it stays up while pages open and close under it. Its label is
// made only while it shows: the window's first frame then lays out no text.
// A screen reader reads the message out when it appears.
Rectangle {
    id: bar
    objectName: "messageBar"
    property string text

    function show(message, durationMs) {
        bar.text = message
        hideTimer.interval = durationMs
        bar.visible = true
        hideTimer.restart()
    }

    visible: false
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 24
    width: Math.min(parent.width - 32, (content.item ? content.item.implicitWidth : 0) + 40)
    height: (content.item ? content.item.implicitHeight : 0) + 28
    radius: 8
    color: "#323232"
    z: 1000
    Accessible.role: Accessible.AlertMessage
    Accessible.name: bar.visible ? bar.text : ""

    Loader {
        id: content
        active: bar.visible
        anchors.fill: parent
        anchors.margins: 14
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        sourceComponent: Label {
            objectName: "messageBarText"
            text: bar.text
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            Accessible.ignored: true
        }
    }
    Announcer {
        target: bar
        text: bar.text
        active: bar.visible
    }
    Timer {
        id: hideTimer
        onTriggered: bar.visible = false
    }
}
