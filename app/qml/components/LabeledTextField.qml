import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TavroVPN

// A single-line text field with its label above, an optional hint, an error
// line under it and, for passwords, an eye button that shows or hides the
// characters. The field is named by its label for assistive technology, and
// its error is read out when it appears.
ColumnLayout {
    id: root
    property string label
    property string hint
    property alias text: field.text
    property var errorText: null
    property bool password: false
    property bool obscured: true
    property int maximumLength: 32767
    property bool capitals: false
    readonly property alias field: field

    signal toggleObscured()
    signal submitted()

    spacing: 6

    Label {
        objectName: root.objectName ? root.objectName + "Label" : ""
        text: root.label
        color: Theme.textStrong
        font.pixelSize: 12
        font.weight: Font.Medium
        // The field itself carries the label as its name.
        Accessible.ignored: true
    }

    // The field, and for passwords the eye button beside it at its right
    // end (after the field for Tab and screen readers, as it is seen).
    Item {
        Layout.fillWidth: true
        implicitHeight: field.implicitHeight
        implicitWidth: field.implicitWidth

        TextField {
            id: field
            objectName: root.objectName ? root.objectName + "Input" : ""
            // What assistive technology reads (see password_field_accessible.h).
            readonly property string accessibleLabel: root.label
            readonly property string accessibleHint: root.errorText ? String(root.errorText) : root.hint

            anchors.fill: parent
            placeholderText: root.hint
            placeholderTextColor: "#9CA3AF"
            color: Theme.textStrong
            font.pixelSize: 14
            maximumLength: root.maximumLength
            echoMode: root.password && root.obscured ? TextInput.Password : TextInput.Normal
            inputMethodHints: (root.capitals ? Qt.ImhUppercaseOnly : Qt.ImhNone)
                              | (root.password ? (Qt.ImhSensitiveData | Qt.ImhNoPredictiveText) : Qt.ImhNone)
            selectByMouse: true
            leftPadding: 14
            rightPadding: root.password ? eye.width + 8 : 14
            topPadding: 12
            bottomPadding: 12
            topInset: 0
            bottomInset: 0
            Accessible.role: Accessible.EditableText
            Accessible.name: accessibleLabel
            Accessible.description: accessibleHint
            onAccepted: root.submitted()

            background: Rectangle {
                implicitHeight: 46
                radius: Theme.cornerRadius
                color: Theme.fieldFill
                border.width: field.activeFocus ? 2 : Theme.fieldBorderWidth
                border.color: root.errorText ? Theme.error : field.activeFocus ? Theme.accent : Theme.fieldBorder
            }
        }

        IconButton {
            id: eye
            objectName: root.objectName ? root.objectName + "Eye" : ""
            visible: root.password
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 44
            height: 44
            name: root.obscured ? qsTr("Show password") : qsTr("Hide password")
            iconName: root.obscured ? "eye-off" : "eye"
            iconSize: 20
            iconColor: Theme.textMuted
            onClicked: root.toggleObscured()
        }
    }

    // The field's error: read out when it appears (a text item cannot
    // take the alert role itself, so the box around it does).
    Item {
        id: errorAlert
        objectName: root.objectName ? root.objectName + "Error" : ""
        readonly property alias text: error.text
        readonly property alias font: error.font
        visible: !!root.errorText
        Layout.fillWidth: true
        implicitHeight: error.implicitHeight
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.label + ": " + error.text

        Label {
            id: error
            width: parent.width
            text: root.errorText ? root.errorText : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.error
            font.pixelSize: 12
            Accessible.ignored: true
        }
        Announcer {
            target: errorAlert
            text: error.text
            active: errorAlert.visible
        }
    }
}
