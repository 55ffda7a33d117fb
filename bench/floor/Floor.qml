import QtQuick

Rectangle {
    color: "#F9FAFB"
}
