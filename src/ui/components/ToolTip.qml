import QtQuick
import QtQuick.Controls.Basic as T
import Lanyardo

// A dark hint bubble that wraps at 280 px; shown on hover after a short wait.
T.ToolTip {
    id: tip
    delay: 500
    padding: 8
    leftPadding: 10
    rightPadding: 10
    // Kept inside the window by the popup itself.
    width: Math.min(280, implicitContentWidth + leftPadding + rightPadding)
    contentItem: Text {
        textFormat: Text.PlainText
        text: tip.text
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontTiny
        color: Theme.primaryForeground
    }
    background: Rectangle {
        radius: Theme.radiusControl
        color: Theme.primary
    }
}
