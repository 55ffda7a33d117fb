import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import TavroVPN

// The root view: the theme, the one session state object for every page, the
// page stack with the session gate at the bottom, and the window's message bar.
Page {
    id: app
    objectName: "tavroVpnApp"

    property SessionProvider session: null
    readonly property alias stack: stack

    // The session state is made when a page first asks for it (the gate's
    // first drawing); its start-up check begins at once and nobody waits.
    function sessionProvider() {
        if (!session) {
            session = sessionComponent.createObject(app)
            session.startBootstrap()
        }
        return session
    }
    // Opens a screen as a new page on top of the stack.
    function open(screen, properties) {
        return stack.push("qrc:/TavroVPN/qml/screens/" + screen + ".qml",
                          Object.assign({ app: app }, properties || {}))
    }
    // Closes every page above the first one (the session gate).
    function closeToFirst() {
        stack.pop(null)
    }
    function close(page) {
        if (stack.currentItem === page)
            stack.pop()
    }
    function showMessage(text, durationMs) {
        messageBar.show(text, durationMs)
    }

    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.accent
    font.family: Theme.fontFamily
    background: Rectangle { color: Theme.pageBackground }

    Component {
        id: sessionComponent
        SessionProvider {}
    }

    StackView {
        id: stack
        objectName: "pageStack"
        anchors.fill: parent
        initialItem: SessionGate { app: app }
    }

    MessageBar {
        id: messageBar
    }
}
