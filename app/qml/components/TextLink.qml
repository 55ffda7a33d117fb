import QtQuick
import QtQuick.Controls
import TavroVPN

// A text that acts as a link.
AbstractButton {
    id: control
    property color color: Theme.accent
    property real pixelSize: 13

    focusPolicy: Qt.StrongFocus
    padding: 4
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    // A screen reader's "Press" does what a click does.
    Accessible.onPressAction: if (control.enabled) control.clicked()
    contentItem: Label {
        text: control.text
        color: control.color
        font.pixelSize: control.pixelSize
        font.weight: Font.DemiBold
        font.underline: control.hovered || control.visualFocus
        Accessible.ignored: true
    }
    background: Rectangle {
        radius: 4
        color: "transparent"
        border.width: control.visualFocus ? 2 : 0
        border.color: control.color
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
