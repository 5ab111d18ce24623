import QtQuick
import QtQuick.Controls.Basic as T
import Lanyardo

// A one-line text field: 36 px, thin border, muted placeholder, focus ring.
T.TextField {
    id: control
    property bool invalid: false

    implicitHeight: Theme.controlHeight
    implicitWidth: 240
    leftPadding: 12
    rightPadding: 12
    verticalAlignment: TextInput.AlignVCenter
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    color: Theme.foreground
    placeholderTextColor: Theme.mutedForeground
    selectionColor: "#bfdbfe"
    selectedTextColor: Theme.foreground
    selectByMouse: true
    opacity: enabled ? 1 : 0.5

    background: Item {
        Rectangle {
            id: frame
            anchors.fill: parent
            radius: Theme.radiusControl
            color: Theme.background
            border.width: 1
            border.color: control.invalid ? Theme.destructive : control.activeFocus ? Theme.focusRing : Theme.border
        }
        FocusRing {
            target: frame
            visible: control.activeFocus
        }
    }
}
