import QtQuick
import QtQuick.Controls
import TavroVPN

// "TavroVPN - V<version> | All rights reserved.", or without the version
// part until the version information answers (or when it cannot be read).
Label {
    AppVersionLabelState {
        id: state
    }
    text: state.text
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.Wrap
    color: Theme.textMuted
    font.pixelSize: 12
}
