import QtQuick
import QtQuick.Layouts
import Lanyardo

// The wizard's last step: tick the printers the badges go to, in order.
WizardStep {
    id: step
    signal completed()

    iconName: "printer"
    subtitle: Station.store.t("onboarding.step3Subtitle")
    title: Station.store.t("onboarding.step3Title")
    description: Station.store.t("onboarding.step3Desc")

    PrinterPicker {
        id: picker
        station: Station
        onCompleted: step.completed()
    }

    RowLayout {
        objectName: "loadingPrinters"
        Layout.alignment: Qt.AlignHCenter
        visible: picker.loading
        spacing: 8
        Spinner {}
        Text {
            textFormat: Text.PlainText
            text: Station.store.t("onboarding.loadingPrinters")
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontBody
            color: Theme.mutedForeground
        }
    }

    // No printers: say so and offer a retry.
    Rectangle {
        objectName: "noPrinters"
        Layout.fillWidth: true
        visible: !picker.loading && picker.printers.count === 0
        implicitHeight: emptyColumn.implicitHeight + 32
        radius: Theme.radius
        color: Theme.background
        border.color: Theme.border
        ColumnLayout {
            id: emptyColumn
            anchors.fill: parent
            anchors.margins: 16
            spacing: 12
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: Station.store.t("onboarding.noPrinters")
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontBody
                color: Theme.mutedForeground
                wrapMode: Text.Wrap
            }
            Button {
                objectName: "retryButton"
                Layout.alignment: Qt.AlignHCenter
                small: true
                variant: "outline"
                iconName: "refresh-cw"
                text: Station.store.t("common.retry")
                onClicked: picker.load()
            }
        }
    }

    AlertBox {
        Layout.fillWidth: true
        visible: !picker.loading && picker.printers.count > 0
        tone: "notice"
        text: Station.store.t("onboarding.sameNameWarning")
    }

    Repeater {
        model: picker.loading ? null : picker.printers
        PrinterToggle {
            objectName: "printerToggle"
            required property string name
            required property bool selected
            Layout.fillWidth: true
            printerName: name
            chosen: selected
            onClicked: picker.toggle(name)
        }
    }

    Button {
        objectName: "finishButton"
        Layout.fillWidth: true
        Layout.topMargin: 8
        enabled: picker.canFinish
        text: picker.hasSelection ? Station.store.t("onboarding.saveFinish") : Station.store.t("onboarding.finish")
        onClicked: picker.finish()
    }
    Button {
        objectName: "skipPrintersButton"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 4
        variant: "link"
        small: true
        font.pixelSize: Theme.fontSmall
        text: Station.store.t("onboarding.skipPrinters")
        onClicked: picker.skip()
    }
}
