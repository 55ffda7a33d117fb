import QtQuick
import TavroVPN

// The first page: a waiting view while the stored session is checked, then
// the sign-in screen or the home screen by session status. A focus scope, so
// that the screen it shows keeps its focused field when the page stack comes
// back to the gate (after a sign-out the sign-in screen's first field has the
// keyboard again).
FocusScope {
    id: gate
    objectName: "sessionGate"
    property var app
    property SessionProvider session: null

    // True once the window has put the gate's first frame (the waiting view)
    // on screen.
    readonly property bool drawn: gateState.firstFrameShown

    // The gate's first drawing is what creates the session state and starts
    // its start-up check: right after that frame, so that no start-up work
    // delays it.
    onDrawnChanged: if (drawn && !session) session = app.sessionProvider()

    SessionGateState {
        id: gateState
        objectName: "sessionGateState"
        session: gate.session
        window: gate.Window.window
    }

    // The sign-in and home screens are loaded from their files when first
    // shown, so that the waiting view draws without compiling them.
    Loader {
        id: content
        objectName: "gateContent"
        anchors.fill: parent
        focus: true

        readonly property int shownStatus: gate.session ? gate.session.status : SessionProvider.Loading
        onShownStatusChanged: show()
        Component.onCompleted: show()

        function show() {
            if (shownStatus === SessionProvider.Loading)
                sourceComponent = waitingView
            else
                setSource("qrc:/TavroVPN/qml/screens/"
                          + (shownStatus === SessionProvider.SignedIn ? "HomeScreen" : "LoginScreen") + ".qml",
                          { app: gate.app })
        }
    }

    Component {
        id: waitingView
        Item {
            objectName: "waitingView"
            Spinner {
                anchors.centerIn: parent
                width: 36
                height: 36
                strokeWidth: 3.5
                color: Theme.accent
            }
        }
    }
}
