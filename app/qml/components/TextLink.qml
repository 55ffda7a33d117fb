import QtQuick
import QtQuick.Controls
import TavroVPN

// A text that acts as a link.
AbstractButton {
    id: control
    property color color: Theme.accent
    property real pointSize: 13

    focusPolicy: Qt.StrongFocus
    padding: 4
    hoverEnabled: true
    Accessible.name: text
    contentItem: Label {
        text: control.text
        color: control.color
        font.pointSize: control.pointSize
        font.weight: Font.DemiBold
        font.underline: control.hovered || control.visualFocus
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
