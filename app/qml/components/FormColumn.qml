import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A column centred in the page, at most maxWidth wide, that scrolls when the
// page is too short. Children stretch to the column's width. The control that
// takes the keyboard focus is scrolled into view.
Flickable {
    id: flick
    objectName: "formColumn"
    property real maxWidth: 380
    property real padding: 24
    default property alias content: column.data
    property alias spacing: column.spacing

    clip: true
    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight + 2 * padding)
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    // Scrolls so that the item (a control in the column) is wholly visible,
    // with room above it for a field's label and below it for its error.
    function reveal(item) {
        let inside = item
        while (inside && inside !== column)
            inside = inside.parent
        if (!inside || contentHeight <= height)
            return
        const area = item.mapToItem(flick.contentItem, 0, 0, item.width, item.height)
        const margin = 28
        const top = area.y - margin
        const bottom = area.y + area.height + margin
        if (top < contentY)
            contentY = Math.max(0, top)
        else if (bottom > contentY + height)
            contentY = Math.min(contentHeight - height, bottom - height)
    }

    Connections {
        target: flick.Window.window
        function onActiveFocusItemChanged() {
            const window = flick.Window.window
            if (window && window.activeFocusItem)
                flick.reveal(window.activeFocusItem)
        }
    }

    ColumnLayout {
        id: column
        width: Math.min(flick.maxWidth, flick.width - 2 * flick.padding)
        x: (flick.width - width) / 2
        y: Math.max(flick.padding, (flick.height - implicitHeight) / 2)
        spacing: 14
    }
}
