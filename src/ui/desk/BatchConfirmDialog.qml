import QtQuick
import QtQuick.Layouts
import Lanyardo

// Before a batch prints: how many badges (and copies of each), how many of
// the participants already have one (with the choice to leave them out), and
// where they will go — the printers (spread over them, or each badge on every
// one), or the PDF viewer as one file when no printer is selected or the
// printers cannot be reached.
// Escape closes. Enter does not print: a barcode scanner ends every code
// with Enter, and a desk scanning the next guest must not start a batch.
Dialog {
    id: dialog
    objectName: "batchConfirmDialog"
    property BadgeBatchController controller
    readonly property bool shown: controller !== null && controller.phase === "confirm"
    readonly property string route: controller?.route ?? ""

    onShownChanged: shown ? open() : close()
    onClosed: if (shown) controller.dismiss()

    title: Station.store.t("batch.confirmTitle")
    description: Station.store.t(controller?.confirmFiltered ? "batch.confirmCountFiltered" : "batch.confirmCount",
                                 { count: controller?.confirmCount ?? 0 })

    RowLayout {
        objectName: "batchChecking"
        Layout.fillWidth: true
        visible: dialog.route === "checking"
        spacing: 8
        Spinner {
            size: 16
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: Station.store.t("batch.checking")
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontBody
            color: Theme.mutedForeground
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: dialog.route === "printers"
        spacing: 8
        Text {
            textFormat: Text.PlainText
            objectName: "batchRouteText"
            Layout.fillWidth: true
            text: Station.store.t(dialog.controller?.duplicate ? "batch.toEveryPrinter" : "batch.toPrinters")
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontBody
            color: Theme.foreground
        }
        Flow {
            objectName: "batchPrinters"
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: dialog.controller?.printers ?? []
                Badge {
                    required property string modelData
                    iconName: "printer"
                    text: modelData
                }
            }
        }
    }

    // Copies per badge, when more than one.
    Text {
        objectName: "batchCopies"
        Layout.fillWidth: true
        visible: (dialog.controller?.copies ?? 1) > 1
        text: Station.store.t("batch.copiesPerBadge", { copies: dialog.controller?.copies ?? 1 })
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontBody
        color: Theme.foreground
    }

    // Some already have a badge: say how many, and offer to leave them out.
    ColumnLayout {
        objectName: "batchAlreadyPrinted"
        Layout.fillWidth: true
        visible: (dialog.controller?.alreadyPrinted ?? 0) > 0
        spacing: 6
        Text {
            objectName: "batchAlreadyPrintedText"
            Layout.fillWidth: true
            text: Station.store.t("batch.alreadyPrinted", { count: dialog.controller?.alreadyPrinted ?? 0 })
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontBody
            color: Theme.foreground
        }
        Checkbox {
            objectName: "batchLeaveOutPrinted"
            text: Station.store.t("batch.leaveOutPrinted", { count: dialog.controller?.alreadyPrinted ?? 0 })
            checked: dialog.controller?.leaveOutPrinted ?? false
            onToggled: dialog.controller.leaveOutPrinted = checked
        }
    }

    AlertBox {
        objectName: "batchViewerNotice"
        Layout.fillWidth: true
        visible: dialog.route === "noPrinter" || dialog.route === "notConnected"
        tone: "notice"
        text: dialog.route === "noPrinter" ? Station.store.t("batch.noPrinter")
                                           : Station.store.t("batch.notConnected")
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        spacing: 8
        Item {
            Layout.fillWidth: true
        }
        Button {
            objectName: "batchConfirmCancel"
            variant: "outline"
            text: Station.store.t("batch.cancel")
            onClicked: dialog.controller.dismiss()
        }
        Button {
            id: printButton
            objectName: "batchConfirmButton"
            iconName: "printer"
            enabled: dialog.route !== "checking"
            // Enter on it (Tab first) prints, unless it ends a code being typed.
            enterClicks: dialog.typing === ""
            text: Station.store.t("batch.confirmButton", { count: dialog.controller?.printCount ?? 0 })
            onClicked: dialog.controller.confirmPrintAll()
        }
    }
}
