import QtQuick
import Lanyardo

// The number of an instruction in a numbered list: a small circle, filled
// for the step to act on, outlined for the others.
Rectangle {
    id: mark
    property int number: 1
    property bool filled: false

    implicitWidth: 24
    implicitHeight: 24
    radius: 12
    color: filled ? Theme.primary : Theme.background
    border.width: filled ? 0 : 1
    border.color: Theme.border
    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: mark.number
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontTiny
        font.weight: Font.DemiBold
        color: mark.filled ? Theme.primaryForeground : Theme.foreground
    }
}
