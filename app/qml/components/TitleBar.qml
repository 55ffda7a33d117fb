import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import TavroVPN

// A page's title bar: white, no shadow, the title at the start, an optional
// back button and room for actions at the end.
ToolBar {
    id: bar
    property string title
    property bool showBack: true
    default property alias actions: actionRow.data
    signal back()

    Material.elevation: Theme.titleBarElevation
    Material.background: Theme.titleBarBackground
    Material.foreground: Theme.titleBarForeground
    background: Rectangle {
        implicitHeight: 56
        color: Theme.titleBarBackground
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.fieldBorder
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: bar.showBack ? 4 : 16
        anchors.rightMargin: 8
        spacing: 4
        ToolButton {
            objectName: "backButton"
            visible: bar.showBack
            Accessible.name: qsTr("Back")
            contentItem: Icon {
                name: "arrow-back"
                size: 22
                color: Theme.titleBarForeground
            }
            onClicked: bar.back()
        }
        Label {
            Layout.fillWidth: true
            text: bar.title
            color: Theme.titleBarForeground
            font.pointSize: 17
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            horizontalAlignment: Theme.titleBarCentred ? Text.AlignHCenter : Text.AlignLeft
        }
        RowLayout {
            id: actionRow
            spacing: 4
        }
    }
}
