import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as T
import Lanyardo

// The end of a batch: what was printed (or where the file went, or that it
// opened in the viewer as one file), what was not sent after a Cancel or when
// the printers went away ("Retry"), and the badges that failed with their
// reasons and "Retry failed". Enter closes, as does Escape.
Dialog {
    id: dialog
    objectName: "batchSummaryDialog"
    property BadgeBatchController controller
    readonly property BadgeBatch batch: controller?.batch ?? null
    readonly property bool shown: controller !== null && controller.phase === "summary"
    // A batch for the viewer is written as a file too, but it is a print.
    readonly property bool toViewer: controller?.toViewer ?? false
    readonly property bool exporting: (batch?.exporting ?? false) && !toViewer
    // Why the batch stopped: the printers went away (a print batch).
    readonly property string stopReason: !exporting && !toViewer ? (batch?.error ?? "") : ""
    readonly property bool cancelled: batch?.cancelled ?? false
    readonly property int failed: batch?.failed ?? 0
    // The file was put in place: neither cancelled nor refused by the disk.
    readonly property bool fileWritten: exporting && !cancelled && (batch?.error ?? "") === ""
                                        && (batch?.done ?? 0) > failed

    onShownChanged: shown ? open() : close()
    onClosed: if (shown) controller.dismiss()
    onOpened: closeButton.forceActiveFocus()

    title: {
        if (exporting) {
            if (cancelled)
                return Station.store.t("batch.exportCancelledTitle")
            return fileWritten ? Station.store.t("batch.exportDoneTitle") : Station.store.t("batch.exportFailedTitle")
        }
        return cancelled ? Station.store.t("batch.cancelledTitle") : Station.store.t("batch.doneTitle")
    }

    // What became of the badges, one line each, only the lines that count.
    ColumnLayout {
        objectName: "batchOutcomes"
        Layout.fillWidth: true
        spacing: 4
        Repeater {
            model: {
                const lines = []
                const b = dialog.batch
                const c = dialog.controller
                if (!b || !c)
                    return lines
                if (dialog.exporting) {
                    if (dialog.fileWritten)
                        lines.push({ tone: "success", text: Station.store.t("batch.exportSaved",
                                        { count: b.done - b.failed, path: LocalFiles.breakablePath(c.exportPath) }) })
                    else if (b.error !== "")
                        lines.push({ tone: "error", text: Station.store.t("batch.exportError", { error: b.error }) })
                    if (!dialog.fileWritten)
                        lines.push({ tone: "muted", text: Station.store.t("batch.exportNoFile") })
                } else if (dialog.toViewer) {
                    if (c.openedInViewer > 0)
                        lines.push({ tone: "plain", text: Station.store.t("batch.openedAsOneFile", { count: c.openedInViewer }) })
                    if (c.viewerError !== "")
                        lines.push({ tone: "error", text: Station.store.t("batch.viewerFailed", { error: c.viewerError }) })
                    else if (b.error !== "")
                        lines.push({ tone: "error", text: Station.store.t("batch.exportError", { error: b.error }) })
                    if (b.notSent > 0)
                        lines.push({ tone: "muted", text: Station.store.t("batch.notSent", { count: b.notSent }) })
                } else {
                    const printed = b.done - b.failed - c.openedInViewer - c.timedOut
                    if (printed > 0)
                        lines.push({ tone: "success", text: Station.store.t("batch.printed", { count: printed }) })
                    if (c.openedInViewer > 0)
                        lines.push({ tone: "plain", text: Station.store.t("batch.openedInViewer", { count: c.openedInViewer }) })
                    if (dialog.stopReason !== "")
                        lines.push({ tone: "error", text: Station.store.t("batch.stoppedUnreachable", { error: dialog.stopReason }) })
                    if (c.timedOut > 0)
                        lines.push({ tone: "notice", text: Station.store.t("batch.timedOut", { count: c.timedOut }) })
                    if (b.notSent > 0)
                        lines.push({ tone: "muted", text: Station.store.t("batch.notSent", { count: b.notSent }) })
                }
                if (b.failed > 0)
                    lines.push({ tone: "error", text: Station.store.t("batch.failedCount", { count: b.failed }) })
                return lines
            }
            Text {
                textFormat: Text.PlainText
                required property var modelData
                Layout.fillWidth: true
                text: modelData.text
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontBody
                color: modelData.tone === "success" ? Theme.success : modelData.tone === "error" ? Theme.destructive
                     : modelData.tone === "notice" ? Theme.noticeText : modelData.tone === "muted" ? Theme.mutedForeground
                     : Theme.foreground
            }
        }
    }

    // The failed badges: who, and why.
    Rectangle {
        Layout.fillWidth: true
        visible: dialog.failed > 0
        implicitHeight: Math.min(failureList.contentHeight + 16, 180)
        radius: Theme.radiusControl
        color: Theme.errorBackground
        border.color: Theme.errorBorder
        ListView {
            id: failureList
            objectName: "batchFailureList"
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            spacing: 6
            boundsBehavior: Flickable.StopAtBounds
            model: dialog.batch?.failures ?? []
            T.ScrollBar.vertical: T.ScrollBar {
                visible: size < 1.0
            }
            delegate: Column {
                required property var modelData
                width: ListView.view.width - 8
                spacing: 2
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: modelData.label
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontBody
                    font.weight: Font.Medium
                    color: Theme.errorText
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: modelData.message
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSmall
                    color: Theme.errorText
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        spacing: 8
        Item {
            Layout.fillWidth: true
        }
        Button {
            objectName: "batchRetryButton"
            visible: dialog.failed > 0 || (dialog.batch?.error ?? "") !== "" || (dialog.controller?.viewerError ?? "") !== ""
            variant: "outline"
            iconName: "refresh-cw"
            text: dialog.exporting ? Station.store.t("batch.exportAgain")
                  : dialog.failed > 0 && dialog.stopReason === "" ? Station.store.t("batch.retryFailed")
                  : Station.store.t("batch.retry")
            onClicked: dialog.controller.retryFailed()
        }
        Button {
            id: closeButton
            objectName: "batchCloseButton"
            text: Station.store.t("common.close")
            onClicked: dialog.controller.dismiss()
        }
    }
}
