import QtQuick
import QtQuick.Layouts
import Lanyardo

// The wizard's other road where the print service was not found: this
// computer's printers, with no certificate to trust.
ColumnLayout {
    id: offer
    signal chosen()
    spacing: 8

    AlertBox {
        Layout.fillWidth: true
        tone: "info"
        text: Station.store.t("onboarding.serviceNotFound")
    }
    Button {
        objectName: "useSystemPrintersButton"
        Layout.fillWidth: true
        variant: "outline"
        iconName: "printer"
        text: Station.store.t("onboarding.useSystemPrinters") + " →"
        onClicked: offer.chosen()
    }
}
