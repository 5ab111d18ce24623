import QtQuick
import QtQuick.Layouts
import Lanyardo

// The question before a card or the panel prints a participant who already
// has a printed badge. Opens while the screen asks; any way of closing it
// other than "Print again" answers no. Enter does not answer: the next
// guest's code, scanned meanwhile, waits until the question is answered.
Dialog {
    id: dialog
    objectName: "reprintDialog"
    property ParticipantListScreen screen

    title: Station.store.t("participants.alreadyPrintedTitle")
    description: screen ? screen.reprintQuestion : ""
    onClosed: if (screen) screen.cancelReprint()

    Connections {
        target: dialog.screen
        function onReprintQuestionChanged() {
            if (dialog.screen.reprintQuestion !== "")
                dialog.open()
            else
                dialog.close()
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
            objectName: "reprintCancel"
            variant: "outline"
            text: Station.store.t("common.cancel")
            onClicked: dialog.close()
        }
        Button {
            id: printAgainButton
            objectName: "reprintConfirm"
            iconName: "printer"
            text: Station.store.t("participants.printAgain")
            enterClicks: dialog.typing === ""
            onClicked: dialog.screen.confirmReprint()
        }
    }
}
