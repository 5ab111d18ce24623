import QtQuick
import QtQuick.Controls.Basic as T
import Lanyardo

// A short dark tooltip, shown while its parent is hovered.
T.ToolTip {
    id: tip
    delay: 500
    padding: 6
    leftPadding: 8
    rightPadding: 8
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontTiny
    contentItem: Text {
        text: tip.text
        font: tip.font
        color: Theme.primaryForeground
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        radius: 6
        color: Theme.primary
    }
}
