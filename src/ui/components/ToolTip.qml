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
    // Centred over its control by the width it has once wrapped, not by the
    // width of the text on one line (a long hint would stand far to the left).
    x: parent ? (parent.width - width) / 2 : 0
    // Above its control when the window has room there, else below it, never over it.
    y: {
        if (!parent || !visible)
            return 0
        return parent.mapToItem(null, 0, 0).y >= height + 8 ? -height - 4 : parent.height + 4
    }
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
