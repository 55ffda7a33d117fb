import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import TavroVPN

// A page's title bar: white, no shadow and no divider, the title at the
// start, an optional back button and room for actions at the end.
ToolBar {
    id: bar
    property string title
    property bool showBack: true
    default property alias actions: actionRow.data
    signal back()

    // The page adds its header after its content; putting the bar first
    // makes Tab and screen readers reach it first, as it is seen.
    function comeFirst() {
        const page = bar.parent
        if (page && page.contentItem)
            ItemOrder.putBefore(bar, page.contentItem)
    }
    onParentChanged: comeFirst()
    Component.onCompleted: comeFirst()

    Material.elevation: Theme.titleBarElevation
    Material.background: Theme.titleBarBackground
    Material.foreground: Theme.titleBarForeground
    background: Rectangle {
        implicitHeight: 56
        color: Theme.titleBarBackground
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: bar.showBack ? 4 : 16
        anchors.rightMargin: 8
        spacing: 4
        IconButton {
            objectName: "backButton"
            visible: bar.showBack
            name: qsTr("Back")
            iconName: "arrow-back"
            iconSize: 22
            onClicked: bar.back()
        }
        Label {
            objectName: "titleText"
            Layout.fillWidth: true
            text: bar.title
            color: Theme.titleBarForeground
            font.pixelSize: 20
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            horizontalAlignment: Theme.titleBarCentred ? Text.AlignHCenter : Text.AlignLeft
            Accessible.name: bar.title
        }
        RowLayout {
            id: actionRow
            spacing: 4
        }
    }
}
