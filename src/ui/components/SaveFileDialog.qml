import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import Lanyardo

// The system's save dialog, and the question before a file is replaced,
// asked here in the station's language for every kind of dialog the desktop
// offers. `chosen` carries the file to write, with the default suffix when
// the typed name has none; nothing when the person cancels.
Item {
    id: root
    property string title
    property string defaultSuffix
    property var nameFilters: []
    signal chosen(url file)

    // Opens in the folder of `file` (a URL built in C++), with its name proposed.
    function open(file) {
        fileDialog.currentFolder = LocalFiles.folder(file)
        fileDialog.selectedFile = file
        fileDialog.open()
        LocalFiles.followTypedName(fileDialog)
    }
    function take(file) {
        const target = LocalFiles.chosenFile(file, root.defaultSuffix)
        if (LocalFiles.exists(target)) {
            replaceQuestion.file = target
            replaceQuestion.open()
        } else {
            root.chosen(target)
        }
    }

    FileDialog {
        id: fileDialog
        objectName: root.objectName + "System"
        // Over the window the view is in, also when the view was made before it was put there.
        parentWindow: root.Window.window
        title: root.title
        fileMode: FileDialog.SaveFile
        // The question is asked below, in the station's language.
        options: FileDialog.DontConfirmOverwrite
        // Qt's own dialog, used where the desktop offers none, says "Open" otherwise.
        acceptLabel: Station.store.t("common.save")
        defaultSuffix: root.defaultSuffix
        nameFilters: root.nameFilters
        onAccepted: root.take(selectedFile)
    }

    Dialog {
        id: replaceQuestion
        objectName: root.objectName + "Replace"
        property url file
        title: Station.store.t("common.replaceTitle", { name: LocalFiles.fileName(file) })
        description: Station.store.t("common.replaceQuestion", { folder: LocalFiles.folderPath(file) })
        // Nothing is replaced by a stray Enter: the safe answer has the focus.
        onOpened: keepButton.forceActiveFocus()

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            Item {
                Layout.fillWidth: true
            }
            Button {
                id: keepButton
                objectName: root.objectName + "Keep"
                variant: "outline"
                text: Station.store.t("common.chooseAnotherName")
                onClicked: {
                    replaceQuestion.close()
                    root.open(replaceQuestion.file)
                }
            }
            Button {
                objectName: root.objectName + "ReplaceButton"
                variant: "destructive"
                text: Station.store.t("common.replace")
                onClicked: {
                    replaceQuestion.close()
                    root.chosen(replaceQuestion.file)
                }
            }
        }
    }
}
