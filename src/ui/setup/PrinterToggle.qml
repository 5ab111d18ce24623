import QtQuick
import QtQuick.Controls.Basic as T
import QtQuick.Layouts
import Lanyardo

// A printer to choose, as one full-width button: printer icon and name (cut
// with an ellipsis when too long); chosen ones are ringed and checked.
T.AbstractButton {
    id: control
    property string printerName
    property bool chosen: false

    implicitWidth: 240
    implicitHeight: 48
    leftPadding: 16
    rightPadding: 16
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    checkable: false
    Accessible.role: Accessible.CheckBox
    Accessible.name: printerName
    Accessible.checked: chosen
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    background: Item {
        Rectangle {
            id: surface
            anchors.fill: parent
            radius: Theme.radius
            color: control.hovered && !control.chosen ? Theme.secondary : Theme.background
            border.width: control.chosen ? 2 : 1
            border.color: control.chosen ? Theme.primary : Theme.border
        }
        FocusRing {
            target: surface
            targetRadius: Theme.radius
            visible: control.visualFocus
        }
    }
    contentItem: RowLayout {
        spacing: 12
        Icon {
            name: "printer"
            size: 18
            color: Theme.foreground
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: control.printerName
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontBody
            font.weight: Font.Medium
            color: Theme.foreground
        }
        Rectangle {
            objectName: "checkMark"
            implicitWidth: 20
            implicitHeight: 20
            radius: 10
            color: Theme.primary
            visible: control.chosen
            Icon {
                anchors.centerIn: parent
                name: "check"
                size: 12
                color: Theme.primaryForeground
            }
        }
    }
}
