import QtQuick
import QtQuick.Layouts
import Lanyardo

// While a batch runs: the bar, "123 of 480", the time left and Cancel. It
// stays until the batch ends; Escape and Enter both mean Cancel here, the
// only way out of it.
Dialog {
    id: dialog
    objectName: "batchProgressDialog"
    property BadgeBatchController controller
    readonly property BadgeBatch batch: controller?.batch ?? null
    readonly property bool shown: controller !== null && controller.phase === "running"
    readonly property int done: batch?.done ?? 0
    readonly property int total: batch?.total ?? 0

    onShownChanged: shown ? open() : close()
    onOpened: cancelButton.forceActiveFocus()
    closable: false

    title: Station.store.t(batch?.exporting ? "batch.exportingTitle" : "batch.printingTitle")
    description: batch?.exporting ? Station.store.t("batch.exportingTo", { path: LocalFiles.breakablePath(dialog.controller.exportPath) }) : ""

    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: dialog.opened
        onActivated: dialog.controller.cancel()
    }

    Rectangle {
        objectName: "batchProgressBar"
        Layout.fillWidth: true
        implicitHeight: 8
        radius: 4
        color: Theme.mutedBackground
        Rectangle {
            width: dialog.total > 0 ? parent.width * dialog.done / dialog.total : 0
            height: parent.height
            radius: parent.radius
            color: Theme.primary
            Behavior on width {
                NumberAnimation { duration: Theme.motion }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        Text {
            textFormat: Text.PlainText
            objectName: "batchProgressText"
            text: Station.store.t("batch.progress", { done: dialog.done, total: dialog.total })
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontBody
            font.weight: Font.Medium
            color: Theme.foreground
        }
        Text {
            textFormat: Text.PlainText
            objectName: "batchFailedSoFar"
            visible: (dialog.batch?.failed ?? 0) > 0
            text: Station.store.t("batch.failedCount", { count: dialog.batch?.failed ?? 0 })
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSmall
            color: Theme.destructive
        }
        Text {
            textFormat: Text.PlainText
            objectName: "batchTimeLeft"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
            text: {
                const seconds = dialog.batch?.secondsLeft ?? -1
                if (dialog.batch?.cancelled)
                    return Station.store.t("batch.cancelling")
                if (seconds < 0)
                    return Station.store.t("batch.estimating")
                if (seconds < 60)
                    return Station.store.t("batch.secondsLeft", { seconds: seconds })
                return Station.store.t("batch.minutesLeft", { minutes: Math.ceil(seconds / 60) })
            }
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSmall
            color: Theme.mutedForeground
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Item {
            Layout.fillWidth: true
        }
        Button {
            id: cancelButton
            objectName: "batchCancelButton"
            variant: "outline"
            enabled: !(dialog.batch?.cancelled ?? false)
            text: Station.store.t("batch.cancel")
            onClicked: dialog.controller.cancel()
        }
    }
}
