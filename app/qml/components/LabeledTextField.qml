import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TavroVPN

// A single-line text field with its label above, an optional hint, an error
// line under it and, for passwords, an eye button that shows or hides the
// characters.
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
        text: root.label
        color: Theme.textStrong
        font.pointSize: 12
        font.weight: Font.Medium
    }

    TextField {
        id: field
        objectName: root.objectName ? root.objectName + "Input" : ""
        Layout.fillWidth: true
        placeholderText: root.hint
        placeholderTextColor: "#9CA3AF"
        color: Theme.textStrong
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
        Accessible.name: root.label
        onAccepted: root.submitted()

        background: Rectangle {
            implicitHeight: 46
            radius: Theme.cornerRadius
            color: Theme.fieldFill
            border.width: field.activeFocus ? 2 : Theme.fieldBorderWidth
            border.color: root.errorText ? Theme.error : field.activeFocus ? Theme.accent : Theme.fieldBorder
        }

        ToolButton {
            id: eye
            objectName: root.objectName ? root.objectName + "Eye" : ""
            visible: root.password
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 44
            height: 44
            focusPolicy: Qt.TabFocus
            Accessible.name: root.obscured ? qsTr("Show password") : qsTr("Hide password")
            contentItem: Icon {
                name: root.obscured ? "eye-off" : "eye"
                size: 20
                color: Theme.textMuted
            }
            onClicked: root.toggleObscured()
        }
    }

    Label {
        objectName: root.objectName ? root.objectName + "Error" : ""
        visible: !!root.errorText
        Layout.fillWidth: true
        text: root.errorText ? root.errorText : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.error
        font.pointSize: 11
    }
}
