import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import TavroVPN

// The window's page stack with the Material styling every page inherits, and
// the window's message bar above it. Main.qml makes it once and hands it the
// session gate as the first page.
Item {
    id: shell
    property Item firstPage: null
    readonly property alias stack: stack
    readonly property alias messageBar: messageBar

    onFirstPageChanged: if (firstPage && stack.depth === 0) stack.push(firstPage, {}, StackView.Immediate)

    StackView {
        id: stack
        objectName: "pageStack"
        anchors.fill: parent
        Material.theme: Material.Light
        Material.primary: Theme.primary
        Material.accent: Theme.accent
        font.family: Theme.fontFamily
    }

    MessageBar {
        id: messageBar
    }
}
