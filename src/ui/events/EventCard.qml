import QtQuick
import QtQuick.Layouts
import Lanyardo

// One event in the event list: picture (or a calendar placeholder), name,
// dates and location, and a people icon. The whole card is one button.
Item {
    id: card
    property string name
    property string image
    property string dates
    property string location
    signal activated()

    readonly property int padding: 24
    implicitHeight: Math.max(64, details.implicitHeight) + 2 * padding
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.description: dates
    Keys.onReturnPressed: card.activated()
    Keys.onEnterPressed: card.activated()
    Keys.onSpacePressed: card.activated()

    Shadow {
        anchors.fill: parent
        radius: Theme.radiusCard
        raised: hover.hovered
    }
    Rectangle {
        id: surface
        anchors.fill: parent
        radius: Theme.radiusCard
        color: Theme.background
        border.color: Theme.border
    }
    FocusRing {
        target: surface
        targetRadius: Theme.radiusCard
        visible: card.activeFocus
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: 16

        Rectangle {
            Layout.preferredWidth: 64
            Layout.preferredHeight: 64
            radius: Theme.radiusControl
            color: Theme.mutedBackground
            clip: true
            Icon {
                anchors.centerIn: parent
                visible: picture.status !== Image.Ready
                name: "calendar"
                size: 24
                color: Theme.mutedForeground
            }
            Image {
                id: picture
                anchors.fill: parent
                source: card.image
                visible: status === Image.Ready
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: 128
                sourceSize.height: 128
                asynchronous: true
            }
            // Rounded corners without effects: a frame in the card colour over the picture's corners.
            Rectangle {
                anchors.fill: parent
                anchors.margins: -(Theme.radiusControl)
                visible: picture.visible
                radius: Theme.radiusControl * 2
                color: "transparent"
                border.width: Theme.radiusControl
                border.color: Theme.background
            }
        }

        ColumnLayout {
            id: details
            Layout.fillWidth: true
            spacing: 2
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: card.name
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontCardTitle
                font.weight: Font.DemiBold
                color: Theme.foreground
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: text !== ""
                text: card.dates
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontBody
                color: Theme.mutedForeground
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: text !== ""
                text: card.location
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSmall
                color: Theme.mutedForeground
            }
        }

        Icon {
            name: "users"
            size: 20
            color: Theme.mutedForeground
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: {
            card.forceActiveFocus()
            card.activated()
        }
    }
}
