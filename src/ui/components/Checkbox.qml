import QtQuick
import QtQuick.Controls.Basic as T
import Lanyardo

// A 16 px checkbox with 4 px corners: filled in the primary colour with a
// white check when ticked. Space toggles it when it has focus.
T.CheckBox {
    id: control
    hoverEnabled: true
    spacing: 8
    padding: 0
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    opacity: enabled ? 1 : 0.5

    indicator: Rectangle {
        id: box
        x: control.leftPadding
        y: (control.height - height) / 2
        width: 16
        height: 16
        radius: 4
        color: control.checked ? Theme.primary : Theme.background
        border.width: 1
        border.color: control.checked ? Theme.primary : Theme.border
        Icon {
            anchors.centerIn: parent
            name: "check"
            size: 12
            color: Theme.primaryForeground
            visible: control.checked
        }
        FocusRing {
            target: box
            targetRadius: 4
            visible: control.visualFocus
        }
    }
    contentItem: Text {
        textFormat: Text.PlainText
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: Theme.foreground
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
}
