import QtQuick
import QtQuick.Controls.impl

// One of the app's icons (qml/icons/<name>.svg) drawn in a colour.
IconImage {
    property string name
    property real size: 24
    source: name ? "qrc:/TavroVPN/qml/icons/" + name + ".svg" : ""
    sourceSize: Qt.size(size, size)
    width: size
    height: size
}
