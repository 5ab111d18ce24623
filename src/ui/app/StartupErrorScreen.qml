import QtQuick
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
        AlertBox {
            objectName: "startupErrorMessage"
            Layout.fillWidth: true
            tone: "error"
            text: screen.message
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            iconName: "refresh-cw"
            text: Station.store.t("common.retry")
            focus: true
            onClicked: screen.retry()
        }
    }
}
