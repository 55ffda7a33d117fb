import QtQuick
import QtQuick.Controls
import TavroVPN

// The first page: a waiting view while the stored session is checked, then
// the sign-in screen or the home screen by session status.
Item {
    id: gate
    objectName: "sessionGate"
    property var app
    property SessionProvider session: null

    // The gate's first drawing is what creates the session state.
    Component.onCompleted: session = app.sessionProvider()

    SessionGateState {
        id: gateState
        objectName: "sessionGateState"
        session: gate.session
        window: gate.Window.window
    }

    Loader {
        id: content
        objectName: "gateContent"
        anchors.fill: parent
        sourceComponent: !gate.session || gate.session.status === SessionProvider.Loading
                         ? waitingView
                         : gate.session.status === SessionProvider.SignedIn ? homeScreen : loginScreen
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
    Component {
        id: loginScreen
        LoginScreen { app: gate.app }
    }
    Component {
        id: homeScreen
        HomeScreen { app: gate.app }
    }
}
