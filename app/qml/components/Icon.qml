import QtQuick
import QtQuick.Controls.impl

// One of the app's icons (qml/icons/<name>.svg) drawn in a colour. Icons are
// decoration: the control around one names what it does.
Item {
    id: icon
    property string name
    property real size: 24
    property color color: "black"

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    IconImage {
        anchors.fill: parent
        source: icon.name ? "qrc:/TavroVPN/qml/icons/" + icon.name + ".svg" : ""
        sourceSize: Qt.size(icon.size, icon.size)
        color: icon.color
        Accessible.ignored: true
    }
}
