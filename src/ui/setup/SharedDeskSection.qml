import QtQuick
import QtQuick.Layouts
import Lanyardo

// The settings' section "Shared desk database": the switch, where the
// database is, this desk's name, and "Test connection" with its answer.
SectionCard {
    id: section
    // The settings screen's `sharedDesk`.
    property SharedDeskForm form

    // A label above a field of the form, half the width or the whole of it.
    component Labelled: ColumnLayout {
        property alias text: label.text
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.alignment: Qt.AlignTop
        spacing: 6
        // One line: a wrapping label is measured at the cell's first, tiny width and keeps that height.
        FieldLabel {
            id: label
            Layout.fillWidth: true
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
        }
    }
    component Hint: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontTiny
        color: Theme.mutedForeground
        wrapMode: Text.Wrap
    }

    title: Station.store.t("settings.sharedDesk")
    Hint {
        text: Station.store.t("settings.sharedDeskHint")
    }
    Switch {
        objectName: "sharedDeskSwitch"
        Layout.fillWidth: true
        text: Station.store.t("settings.sharedDeskEnabled")
        checked: section.form?.enabled ?? false
        onClicked: section.form.setEnabled(checked)
    }

    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 12
        rowSpacing: 12
        Labelled {
            text: Station.store.t("settings.sharedDeskHost")
            SharedDeskField {
                objectName: "sharedDeskHost"
                Layout.fillWidth: true
                placeholderText: "db.example.org"
                storedText: section.form?.host ?? ""
                Accessible.name: Station.store.t("settings.sharedDeskHost")
                onEdited: typed => section.form.edit("host", typed)
                onFinished: section.form.commit()
            }
        }
        Labelled {
            text: Station.store.t("settings.sharedDeskPort")
            SharedDeskField {
                id: portField
                objectName: "sharedDeskPort"
                Layout.fillWidth: true
                placeholderText: "5432"
                inputMethodHints: Qt.ImhDigitsOnly
                storedText: section.form?.portText ?? ""
                invalid: section.form?.portInvalid(text) ?? false
                Accessible.name: Station.store.t("settings.sharedDeskPort")
                onEdited: typed => section.form.edit("port", typed)
                onFinished: section.form.commit()
            }
            Text {
                objectName: "sharedDeskPortInvalid"
                Layout.fillWidth: true
                visible: portField.invalid
                text: Station.store.t("settings.sharedDeskPortInvalid")
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontTiny
                color: Theme.destructive
                wrapMode: Text.Wrap
            }
        }
        Labelled {
            text: Station.store.t("settings.sharedDeskDatabase")
            SharedDeskField {
                objectName: "sharedDeskDatabase"
                Layout.fillWidth: true
                storedText: section.form?.database ?? ""
                Accessible.name: Station.store.t("settings.sharedDeskDatabase")
                onEdited: typed => section.form.edit("database", typed)
                onFinished: section.form.commit()
            }
        }
        Labelled {
            text: Station.store.t("settings.sharedDeskUser")
            SharedDeskField {
                objectName: "sharedDeskUser"
                Layout.fillWidth: true
                storedText: section.form?.user ?? ""
                Accessible.name: Station.store.t("settings.sharedDeskUser")
                onEdited: typed => section.form.edit("user", typed)
                onFinished: section.form.commit()
            }
        }
        Labelled {
            text: Station.store.t("settings.sharedDeskPassword")
            // Never shows a stored password: only that there is one.
            SharedDeskField {
                objectName: "sharedDeskPassword"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                passwordCharacter: "•"
                placeholderText: section.form?.passwordStored ? "••••••••" : ""
                storedText: ""
                Accessible.name: Station.store.t("settings.sharedDeskPassword")
                Accessible.description: passwordStoredHint.visible ? passwordStoredHint.text : ""
                onEdited: typed => section.form.edit("password", typed)
                onFinished: section.form.commit()
            }
            RowLayout {
                Layout.fillWidth: true
                visible: section.form?.passwordStored ?? false
                spacing: 8
                Hint {
                    id: passwordStoredHint
                    objectName: "sharedDeskPasswordStored"
                    text: Station.store.t("settings.sharedDeskPasswordStored")
                }
                Button {
                    objectName: "sharedDeskForgetPassword"
                    Layout.alignment: Qt.AlignTop
                    variant: "link"
                    small: true
                    text: Station.store.t("settings.sharedDeskForgetPassword")
                    onClicked: section.form.forgetPassword()
                }
            }
        }
        Labelled {
            text: Station.store.t("settings.sharedDeskDeskName")
            SharedDeskField {
                objectName: "sharedDeskDeskName"
                Layout.fillWidth: true
                placeholderText: section.form?.defaultDeskName ?? ""
                storedText: section.form?.deskName ?? ""
                Accessible.name: Station.store.t("settings.sharedDeskDeskName")
                onEdited: typed => section.form.edit("deskName", typed)
                onFinished: section.form.commit()
            }
            Hint {
                text: Station.store.t("settings.sharedDeskDeskNameHint")
            }
        }
    }
    Text {
        objectName: "sharedDeskPasswordNotSaved"
        Layout.fillWidth: true
        visible: section.form?.passwordNotSaved ?? false
        text: Station.store.t("settings.sharedDeskPasswordNotSaved")
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontTiny
        color: Theme.destructive
        wrapMode: Text.Wrap
    }

    Labelled {
        text: Station.store.t("settings.sharedDeskCaFile")
        SharedDeskField {
            objectName: "sharedDeskCaFile"
            Layout.fillWidth: true
            placeholderText: "/etc/ssl/certs/event-ca.pem"
            storedText: section.form?.caFile ?? ""
            Accessible.name: Station.store.t("settings.sharedDeskCaFile")
            onEdited: typed => section.form.edit("caFile", typed)
            onFinished: section.form.commit()
        }
    }
    Hint {
        text: Station.store.t("settings.sharedDeskTlsHint")
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        Button {
            objectName: "sharedDeskTest"
            Layout.alignment: Qt.AlignTop
            variant: "outline"
            iconName: "wifi"
            busy: section.form?.testing ?? false
            enabled: !(section.form?.testing ?? true)
            text: section.form?.testing ? Station.store.t("settings.sharedDeskTesting")
                                       : Station.store.t("settings.sharedDeskTest")
            onClicked: section.form.testConnection()
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            visible: section.form?.tested ?? false
            spacing: 2
            // The answer and the server's own words: plain text, whatever they hold.
            Text {
                objectName: "sharedDeskTestResult"
                Layout.fillWidth: true
                text: section.form?.tested ? Station.store.t(section.form.testMessageKey) : ""
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSmall
                font.weight: Font.Medium
                color: section.form?.testPassed ? Theme.success : Theme.destructive
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "sharedDeskTestDetail"
                Layout.fillWidth: true
                visible: text !== ""
                text: section.form?.testDetail ?? ""
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontTiny
                color: Theme.mutedForeground
                wrapMode: Text.Wrap
                maximumLineCount: 4
                elide: Text.ElideRight
            }
        }
    }
}
