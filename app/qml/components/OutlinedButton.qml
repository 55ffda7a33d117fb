import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TavroVPN

// A transparent button with a coloured border, an optional icon and a label in
// the same colour.
Button {
    id: control
    property color tint: Theme.accent
    property string iconName: ""

    topPadding: 12
    bottomPadding: 12
    topInset: 0
    bottomInset: 0
    font.pixelSize: 14
    font.weight: Font.DemiBold
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    // A screen reader's "Press" does what a click does.
    Accessible.onPressAction: if (control.enabled) control.clicked()

    contentItem: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Icon {
            visible: control.iconName !== ""
            name: control.iconName
            size: 20
            color: control.tint
        }
        Label {
            text: control.text
            font: control.font
            color: control.tint
            Accessible.ignored: true
        }
        Item { Layout.fillWidth: true }
    }

    background: Rectangle {
        implicitHeight: 46
        radius: Theme.cornerRadius
        color: control.down ? Qt.rgba(control.tint.r, control.tint.g, control.tint.b, 0.12)
                            : control.hovered || control.visualFocus ? Qt.rgba(control.tint.r, control.tint.g, control.tint.b, 0.06)
                                              : "transparent"
        border.width: control.visualFocus ? 2 : 1
        border.color: control.tint
        opacity: control.enabled ? 1 : 0.5
    }
}
