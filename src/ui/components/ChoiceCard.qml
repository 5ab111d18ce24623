import QtQuick
import QtQuick.Controls.Basic as T
import QtQuick.Layouts
import Lanyardo

// One option of a group shown as a card: title and description; the chosen
// one is ringed in the primary colour and carries a check mark. The whole
// card is one button.
T.AbstractButton {
    id: control
    property string title
    property string description
    property bool selected: false

    implicitWidth: 200
    implicitHeight: content.implicitHeight + 2 * padding
    padding: 16
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.RadioButton
    Accessible.name: title
    Accessible.description: description
    Accessible.checked: selected
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    background: Item {
        Rectangle {
            id: surface
            anchors.fill: parent
            radius: Theme.radius
            color: control.hovered && !control.selected ? Theme.secondary : Theme.background
            border.width: control.selected ? 2 : 1
            border.color: control.selected ? Theme.primary : Theme.border
            Behavior on color {
                ColorAnimation { duration: Theme.motion }
            }
        }
        FocusRing {
            target: surface
            targetRadius: Theme.radius
            visible: control.visualFocus
        }
    }

    contentItem: Item {
        implicitHeight: content.implicitHeight
        ColumnLayout {
            id: content
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: control.title
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontBody
                    font.weight: Font.DemiBold
                    color: Theme.foreground
                    elide: Text.ElideRight
                }
                Rectangle {
                    objectName: "checkMark"
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    radius: 10
                    color: Theme.primary
                    // Always taking its room, so that the title stands alike on every card.
                    opacity: control.selected ? 1 : 0
                    Icon {
                        anchors.centerIn: parent
                        name: "check"
                        size: 12
                        color: Theme.primaryForeground
                    }
                }
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: text !== ""
                text: control.description
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontTiny
                color: Theme.mutedForeground
                wrapMode: Text.Wrap
            }
        }
    }
}
