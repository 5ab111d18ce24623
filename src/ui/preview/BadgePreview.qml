import QtQuick
import Lanyardo

// The badge exactly as it will print: the real badge PDF, shown
// through Qt Pdf, re-rendered 80 ms after the last change of any input or of
// the badge settings, the session or the language. The box is `width` wide
// (350 unless given) and as high as the label's shape asks.
Item {
    id: root

    property var participant: ({})
    property var event: ({})
    property string mainColor: ""
    property string logo: ""

    readonly property alias status: controller.status
    readonly property alias errorText: controller.errorText
    // The elements of the badge shown that do not fit its label.
    readonly property alias unfitElements: controller.unfitElements

    implicitWidth: 350
    implicitHeight: controller.boxHeight
    width: implicitWidth
    height: controller.boxHeight

    BadgePreviewController {
        id: controller
        station: Station
        participant: root.participant
        event: root.event
        mainColor: root.mainColor
        logo: root.logo
        boxWidth: root.width > 0 ? root.width : 350
        devicePixelRatio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
    }

    // A failed render: the light red box with the message.
    Rectangle {
        objectName: "previewError"
        anchors.fill: parent
        visible: controller.status === "error"
        color: Theme.errorBackground
        border.color: Theme.errorBorder
        border.width: 1
        radius: Theme.radiusControl

        Text {
            textFormat: Text.PlainText
            objectName: "previewErrorText"
            anchors.centerIn: parent
            width: parent.width - 24
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Preview failed: " + controller.errorText
            color: Theme.errorText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontTiny
        }
    }

    // The white card with a light shadow, its content clipped to it.
    Item {
        anchors.fill: parent
        visible: controller.status !== "error"

        Rectangle {
            anchors.fill: card
            anchors.topMargin: 1
            anchors.bottomMargin: -2
            anchors.leftMargin: -1
            anchors.rightMargin: -1
            radius: card.radius + 1
            color: Qt.rgba(0, 0, 0, 0.06)
        }

        Rectangle {
            id: card
            anchors.fill: parent
            radius: Theme.radius
            color: "white"
            clip: true

            // Before the first document: a muted placeholder that pulses.
            Rectangle {
                id: placeholder
                objectName: "previewPlaceholder"
                anchors.fill: parent
                anchors.margins: 8
                radius: Theme.radiusControl
                color: Theme.mutedBackground
                visible: !controller.hasDocument

                SequentialAnimation on opacity {
                    running: placeholder.visible
                    loops: Animation.Infinite
                    NumberAnimation { from: 1; to: 0.5; duration: 1000; easing.type: Easing.InOutQuad }
                    NumberAnimation { from: 0.5; to: 1; duration: 1000; easing.type: Easing.InOutQuad }
                }
            }

            BadgePreviewImage {
                objectName: "badgePreviewFrame"
                anchors.fill: parent
                visible: controller.hasDocument
                controller: controller
                radius: card.radius
                Accessible.role: Accessible.Graphic
                Accessible.name: "Badge preview"
            }
        }
    }
}
