import QtQuick
import TavroVPN

// The root view: the theme, the one session state object for every page, the
// page stack with the session gate at the bottom, and the window's message bar.
//
// The first frame shows the gate's waiting view, which needs nothing from
// Qt Quick Controls. The page stack and the message bar (AppShell.qml) are
// made right after that frame (or sooner, should anything ask for them) and
// take the gate in as their first page.
Item {
    id: app
    objectName: "tavroVpnApp"

    property SessionProvider session: null
    readonly property Item stack: shell.item ? shell.item.stack : null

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
        return ensureShell().stack.push("qrc:/TavroVPN/qml/screens/" + screen + ".qml",
                                        Object.assign({ app: app }, properties || {}))
    }
    // Closes every page above the first one (the session gate).
    function closeToFirst() {
        ensureShell().stack.pop(null)
    }
    function close(page) {
        const stack = ensureShell().stack
        if (stack.currentItem === page)
            stack.pop()
    }
    function showMessage(text, durationMs) {
        ensureShell().messageBar.show(text, durationMs)
    }
    function ensureShell() {
        shell.active = true
        return shell.item
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.pageBackground
    }

    // The platform's quit shortcut (Ctrl+Q, Cmd+Q) closes the window, the
    // same way as its close button: the exit hook takes a tunnel down first.
    Shortcut {
        id: quitShortcut
        objectName: "quitShortcut"
        sequence: StandardKey.Quit
        context: Qt.ApplicationShortcut
        onActivated: app.closeWindow()
    }
    // Where the platform's key scheme names no quit key, Ctrl+Q.
    Shortcut {
        sequence: "Ctrl+Q"
        enabled: quitShortcut.nativeText === ""
        context: Qt.ApplicationShortcut
        onActivated: app.closeWindow()
    }
    function closeWindow() {
        if (app.Window.window)
            app.Window.window.close()
    }

    // Before any field is made: password fields are named by their labels.
    Component.onCompleted: PasswordFieldAccessibility.install()

    Component {
        id: sessionComponent
        SessionProvider {}
    }

    SessionGate {
        id: gate
        app: app
        width: app.width
        height: app.height
    }

    Loader {
        id: shell
        anchors.fill: parent
        active: gate.drawn
        source: "qrc:/TavroVPN/qml/AppShell.qml"
        onLoaded: item.firstPage = gate
    }
}
