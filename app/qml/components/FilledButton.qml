import QtQuick
import QtQuick.Controls
import TavroVPN

// The form's main button: brand green, white label; while busy it shows a
// small white progress indicator instead of its label and takes no presses.
Button {
    id: control
    property bool busy: false

    enabled: !busy
    topPadding: Theme.filledButtonVerticalPadding
    bottomPadding: Theme.filledButtonVerticalPadding
    leftPadding: 16
    rightPadding: 16
    topInset: 0
    bottomInset: 0
    font.pixelSize: 14
    font.weight: Font.DemiBold
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    Accessible.description: busy ? qsTr("Busy") : ""
    // A screen reader's "Press" does what a click does.
    Accessible.onPressAction: if (control.enabled) control.clicked()

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: Math.max(label.implicitHeight, 20)
        Label {
            id: label
            anchors.centerIn: parent
            visible: !control.busy
            text: control.text
            font: control.font
            color: Theme.onFilledButton
            Accessible.ignored: true
        }
        Spinner {
            objectName: "busyIndicator"
            anchors.centerIn: parent
            visible: control.busy
            width: 20
            height: 20
            strokeWidth: 2
            color: Theme.onFilledButton
        }
    }

    background: Rectangle {
        implicitHeight: 48
        radius: Theme.cornerRadius
        color: Theme.filledButtonBackground
        opacity: control.enabled || control.busy ? (control.down ? 0.85 : 1.0) : 0.5
        border.width: control.visualFocus ? 3 : 0
        border.color: Qt.darker(Theme.filledButtonBackground, 1.6)
    }
}
