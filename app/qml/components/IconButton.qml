import QtQuick
import QtQuick.Controls
import TavroVPN

// A round button showing one icon (the title bars' back and profile buttons,
// the password fields' eye). `name` says what a press does now.
ToolButton {
    id: control
    property string iconName
    property real iconSize: 24
    property color iconColor: Theme.titleBarForeground
    property string name

    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: name
    // A screen reader's "Press" does what a click does.
    Accessible.onPressAction: if (control.enabled) control.clicked()

    contentItem: Icon {
        name: control.iconName
        size: control.iconSize
        color: control.iconColor
    }
    // The Material ripple shows hover and press; keyboard focus gets a ring.
    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width, parent.height) - 4
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: Theme.accent
        visible: control.visualFocus
    }
}
