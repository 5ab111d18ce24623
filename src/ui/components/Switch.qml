import QtQuick
import QtQuick.Controls.Basic as T
import Lanyardo

// An on/off switch with its label: a 36 x 20 track, filled in the primary
// colour when on, with a white knob. Space toggles it when it has focus.
T.Switch {
    id: control
    hoverEnabled: true
    spacing: 10
    padding: 0
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    opacity: enabled ? 1 : 0.5

    indicator: Rectangle {
        id: track
        x: control.leftPadding
        y: (control.height - height) / 2
        implicitWidth: 36
        implicitHeight: 20
        radius: 10
        color: control.checked ? Theme.primary : Theme.border
        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            y: 2
            width: 16
            height: 16
            radius: 8
            color: "#ffffff"
            Behavior on x {
                NumberAnimation { duration: 120 }
            }
        }
        FocusRing {
            target: track
            targetRadius: 10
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
