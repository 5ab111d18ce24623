import QtQuick
import Lanyardo

// The batch's dialogs over the participant screen: the confirmation before
// printing, the save dialog for the export, the progress while the batch runs
// and the summary at its end. Each follows the controller's phase; an export
// the controller refuses is said in a toast.
Item {
    id: root
    property BadgeBatchController controller
    // What was typed while one of them was open (see Dialog).
    signal typedWhileOpen(var lines)
    // One of them has closed.
    signal dialogClosed()
    signal toast(string kind, string message)

    // "Print all": the confirmation for the participants the search shows.
    function printAll() {
        controller?.askPrintAll()
    }
    // "Export PDF…": the file first, in the documents folder under the event's name.
    function exportPdf() {
        if (controller)
            exportDialog.open(controller.defaultExportFile())
    }

    SaveFileDialog {
        id: exportDialog
        objectName: "exportFileDialog"
        title: Station.store.t("batch.exportDialogTitle")
        defaultSuffix: "pdf"
        nameFilters: [Station.store.t("batch.pdfFiles") + " (*.pdf)"]
        onChosen: file => {
            if (root.controller && !root.controller.exportTo(file))
                root.toast("error", root.controller.refusal)
        }
    }

    BatchConfirmDialog {
        controller: root.controller
        onTypedWhileOpen: lines => root.typedWhileOpen(lines)
        onClosed: root.dialogClosed()
    }
    BatchProgressDialog {
        controller: root.controller
        onTypedWhileOpen: lines => root.typedWhileOpen(lines)
        onClosed: root.dialogClosed()
    }
    BatchSummaryDialog {
        controller: root.controller
        onTypedWhileOpen: lines => root.typedWhileOpen(lines)
        onClosed: root.dialogClosed()
    }
}
