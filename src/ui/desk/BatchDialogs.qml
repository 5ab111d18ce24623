import QtQuick
import QtQuick.Dialogs
import Lanyardo

// The batch's dialogs over the participant screen: the confirmation before
// printing, the system's file dialog for the export, the progress while the
// batch runs and the summary at its end. Each follows the controller's phase.
Item {
    id: root
    property BadgeBatchController controller
    // What was typed while one of them was open (see Dialog).
    signal typedWhileOpen(var lines)
    // One of them has closed.
    signal dialogClosed()

    // "Print all": the confirmation for the participants the search shows.
    function printAll() {
        controller?.askPrintAll()
    }
    // "Export PDF…": the file first, in the documents folder under the event's name.
    function exportPdf() {
        if (!controller)
            return
        const folder = controller.defaultExportFolder()
        exportDialog.currentFolder = folder
        exportDialog.selectedFile = folder + "/" + encodeURIComponent(controller.defaultExportName())
        exportDialog.open()
    }

    FileDialog {
        id: exportDialog
        objectName: "exportFileDialog"
        title: Station.store.t("batch.exportDialogTitle")
        fileMode: FileDialog.SaveFile
        // Qt's own dialog, used where the desktop offers none, says "Open" otherwise.
        acceptLabel: Station.store.t("common.save")
        defaultSuffix: "pdf"
        nameFilters: [Station.store.t("batch.pdfFiles") + " (*.pdf)"]
        onAccepted: root.controller?.exportTo(selectedFile)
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
