import QtQuick
import QtQuick.Layouts
import Lanyardo

// The walk-in badge: four fields and a print button. The texts live in the
// screen's form, so closing keeps them for the next opening; a print empties
// them. Printing starts only from the button.
Dialog {
    id: dialog
    objectName: "manualBadgeDialog"
    property ManualBadgeForm form
    signal printRequested()

    title: Station.store.t("manualBadge.title")
    description: Station.store.t("manualBadge.description")
    onOpened: firstName.forceActiveFocus()

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            spacing: 6
            FieldLabel {
                text: Station.store.t("manualBadge.firstName")
            }
            Input {
                id: firstName
                objectName: "manualFirstName"
                Accessible.name: Station.store.t("manualBadge.firstName")
                Layout.fillWidth: true
                implicitWidth: 100
                placeholderText: "Jane"
                text: dialog.form?.firstName ?? ""
                onTextEdited: if (dialog.form) dialog.form.firstName = text
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            spacing: 6
            FieldLabel {
                text: Station.store.t("manualBadge.lastName")
            }
            Input {
                objectName: "manualLastName"
                Accessible.name: Station.store.t("manualBadge.lastName")
                Layout.fillWidth: true
                implicitWidth: 100
                placeholderText: "Doe"
                text: dialog.form?.lastName ?? ""
                onTextEdited: if (dialog.form) dialog.form.lastName = text
            }
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        FieldLabel {
            text: Station.store.t("manualBadge.position")
        }
        Input {
            objectName: "manualPosition"
            Accessible.name: Station.store.t("manualBadge.position")
            Layout.fillWidth: true
            placeholderText: "Head of Innovation"
            text: dialog.form?.position ?? ""
            onTextEdited: if (dialog.form) dialog.form.position = text
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        FieldLabel {
            text: Station.store.t("manualBadge.organization")
        }
        Input {
            objectName: "manualOrganization"
            Accessible.name: Station.store.t("manualBadge.organization")
            Layout.fillWidth: true
            placeholderText: "Acme Corporation"
            text: dialog.form?.organization ?? ""
            onTextEdited: if (dialog.form) dialog.form.organization = text
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Item {
            Layout.fillWidth: true
        }
        Button {
            objectName: "manualPrintButton"
            iconName: "printer"
            busy: dialog.form?.busy ?? false
            enabled: dialog.form?.canPrint ?? false
            text: Station.store.t("manualBadge.printButton")
            onClicked: dialog.printRequested()
        }
    }
}
