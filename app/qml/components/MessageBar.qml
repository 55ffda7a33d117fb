import QtQuick
import QtQuick.Controls
import TavroVPN

// The window's transient message bar at the bottom. It belongs to the
// window, so it stays up while pages open and close under it.
Rectangle {
    id: bar
    objectName: "messageBar"
    property alias text: label.text

    function show(message, durationMs) {
        label.text = message
        hideTimer.interval = durationMs
        bar.visible = true
        hideTimer.restart()
    }

    visible: false
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 24
    width: Math.min(parent.width - 32, label.implicitWidth + 40)
    height: label.implicitHeight + 28
    radius: 8
    color: "#323232"
    z: 1000

    Label {
        id: label
        objectName: "messageBarText"
        anchors.fill: parent
        anchors.margins: 14
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        color: "white"
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
    }
    Timer {
        id: hideTimer
        onTriggered: bar.visible = false
    }
}
