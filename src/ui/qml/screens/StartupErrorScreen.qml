import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lanyardo

// A start-up step failed: say what happened and offer to try again.
Rectangle {
    id: screen
    property string message
    signal retry()

    color: Theme.mutedBackground
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 425)
        spacing: 16
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: messageText.implicitHeight + 24
            radius: Theme.radiusControl
            color: Theme.errorBackground
            border.color: Theme.errorBorder
            Text {
                id: messageText
                anchors.fill: parent
                anchors.margins: 12
                text: screen.message
                wrapMode: Text.Wrap
                color: Theme.errorText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontBody
            }
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            text: AppStore.t("common.retry")
            focus: true
            onClicked: screen.retry()
            Keys.onReturnPressed: screen.retry()
        }
    }
}
