import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A column centred in the page, at most maxWidth wide, that scrolls when the
// page is too short. Children stretch to the column's width.
Flickable {
    id: flick
    property real maxWidth: 380
    property real padding: 24
    default property alias content: column.data
    property alias spacing: column.spacing

    clip: true
    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight + 2 * padding)
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column
        width: Math.min(flick.maxWidth, flick.width - 2 * flick.padding)
        x: (flick.width - width) / 2
        y: Math.max(flick.padding, (flick.height - implicitHeight) / 2)
        spacing: 14
    }
}
