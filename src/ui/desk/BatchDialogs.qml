import QtQuick
import QtQuick.Dialogs
import Lanyardo

// The batch's dialogs over the participant screen: the confirmation before
// printing, the system's file dialog for the export, the progress while the
// batch runs and the summary at its end. Each follows the controller's phase.
Item {
    id: root
    property BadgeBatchController controller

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
    }
    BatchProgressDialog {
        controller: root.controller
    }
    BatchSummaryDialog {
        controller: root.controller
    }
}
