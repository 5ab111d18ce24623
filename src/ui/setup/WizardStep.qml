import QtQuick
import QtQuick.Layouts
import Lanyardo

// One step of the onboarding wizard, a centred column: a round icon, a small
// upper-case subtitle, the title, the description, then the step's body and
// buttons (the children). Scrolls when the window is shorter than the step.
Item {
    id: step
    property string iconName
    property string subtitle
    property string title
    property string description
    default property alias body: bodyColumn.data

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 96)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            width: Math.min(480, step.width - 32)
            x: (step.width - width) / 2
            y: Math.max(48, (step.height - implicitHeight) / 2)
            spacing: 0

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 20
                implicitWidth: 64
                implicitHeight: 64
                radius: 32
                color: Theme.secondary
                border.color: Theme.border
                Icon {
                    anchors.centerIn: parent
                    name: step.iconName
                    size: 28
                    color: Theme.primary
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "stepSubtitle"
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                horizontalAlignment: Text.AlignHCenter
                text: step.subtitle.toUpperCase()
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontTiny
                font.weight: Font.DemiBold
                font.letterSpacing: 1.2
                color: Theme.mutedForeground
                wrapMode: Text.Wrap
            }
            Text {
                textFormat: Text.PlainText
                objectName: "stepTitle"
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                horizontalAlignment: Text.AlignHCenter
                text: step.title
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontPageTitle
                font.weight: Font.Bold
                color: Theme.foreground
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                Layout.bottomMargin: 28
                horizontalAlignment: Text.AlignHCenter
                text: step.description
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontBody
                lineHeight: 1.3
                color: Theme.mutedForeground
                wrapMode: Text.Wrap
            }
            ColumnLayout {
                id: bodyColumn
                Layout.fillWidth: true
                spacing: 12
            }
        }
    }
}
