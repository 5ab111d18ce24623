import QtQuick
import QtQuick.Layouts
import Lanyardo

// The onboarding wizard, full-screen: one step at a time, forward only.
Rectangle {
    id: view
    color: Theme.mutedBackground

    OnboardingWizard {
        id: wizard
        station: Station
    }

    Loader {
        id: stepLoader
        objectName: "stepLoader"
        anchors.fill: parent
        focus: true
        sourceComponent: wizard.step === 3 ? printerStep : wizard.step === 2 ? certificateStep : serviceStep
    }

    // Step 1: get the print service.
    Component {
        id: serviceStep
        WizardStep {
            objectName: "step1"
            iconName: "printer"
            subtitle: Station.store.t("onboarding.step1Subtitle")
            title: Station.store.t("onboarding.step1Title")
            description: Station.store.t("onboarding.step1Desc")

            Button {
                objectName: "downloadServiceButton"
                Layout.fillWidth: true
                implicitHeight: 44
                iconName: "download"
                trailingIconName: "external-link"
                text: Station.store.t("onboarding.downloadQz")
                onClicked: wizard.downloadPrintService()
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: Station.store.t("onboarding.qzInfo")
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontTiny
                color: Theme.mutedForeground
                wrapMode: Text.Wrap
            }
            // The divider with its question in the middle.
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.bottomMargin: 4
                spacing: 12
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Theme.border
                }
                Text {
                    textFormat: Text.PlainText
                    text: Station.store.t("onboarding.alreadyInstalled")
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontTiny
                    color: Theme.mutedForeground
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Theme.border
                }
            }
            Button {
                objectName: "continueCertButton"
                Layout.fillWidth: true
                variant: "outline"
                text: Station.store.t("onboarding.continueCert") + " →"
                onClicked: wizard.continueToCertificate()
            }
            Button {
                objectName: "skipSystemButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                variant: "link"
                small: true
                font.pixelSize: Theme.fontSmall
                text: Station.store.t("onboarding.skipSystem")
                onClicked: wizard.skipSystem()
            }
            SystemPrintersOffer {
                objectName: "systemPrintersOffer1"
                Layout.fillWidth: true
                Layout.topMargin: 8
                visible: wizard.offerSystemPrinters
                onChosen: wizard.useSystemPrinters()
            }
        }
    }

    // Step 2: make the service trust the station, and test the connection.
    Component {
        id: certificateStep
        WizardStep {
            objectName: "step2"
            iconName: "shield-check"
            subtitle: Station.store.t("onboarding.step2Subtitle")
            title: Station.store.t("onboarding.step2Title")
            description: Station.store.t("onboarding.step2Desc")

            // 1: the certificate, saved into the download folder.
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                StepNumber {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 6
                    number: 1
                    filled: true
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Button {
                        objectName: "certificateButton"
                        Layout.fillWidth: true
                        variant: wizard.certificate.saved ? "outline" : "primary"
                        iconName: wizard.certificate.saved ? "check" : "download"
                        text: wizard.certificate.saved ? Station.store.t("onboarding.certStep1Done")
                                                        : Station.store.t("onboarding.certStep1Download")
                        onClicked: wizard.certificate.save()
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "certificatePath"
                        Layout.fillWidth: true
                        visible: wizard.certificate.path !== ""
                        text: Station.store.t("settings.savedTo", { path: wizard.certificate.path })
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontTiny
                        color: Theme.mutedForeground
                        HoverHandler {
                            id: pathHover
                        }
                        ToolTip {
                            visible: pathHover.hovered
                            text: wizard.certificate.path
                        }
                    }
                }
            }
            // 2 to 6: what the user does in the print service.
            Repeater {
                model: ["onboarding.certStep2", "onboarding.certStep3", "onboarding.certStep4",
                        "onboarding.certStep5", "onboarding.certStep6"]
                RowLayout {
                    required property string modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 12
                    StepNumber {
                        Layout.alignment: Qt.AlignTop
                        number: index + 2
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        text: Station.store.t(modelData)
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontBody
                        color: Theme.foreground
                        wrapMode: Text.Wrap
                    }
                }
            }

            // The connection test.
            Rectangle {
                objectName: "connectionTest"
                Layout.fillWidth: true
                Layout.topMargin: 8
                implicitHeight: testColumn.implicitHeight + 32
                radius: Theme.radius
                color: Theme.background
                border.color: Theme.border
                ColumnLayout {
                    id: testColumn
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 12
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: Station.store.t("onboarding.testConnection")
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontBody
                            font.weight: Font.Medium
                            color: Theme.foreground
                        }
                        Icon {
                            readonly property string state: wizard.testState
                            name: state === "connected" ? "circle-check" : state === "failed" ? "wifi-off" : "circle"
                            color: state === "connected" ? Theme.success : state === "failed" ? Theme.destructive
                                 : Theme.mutedForeground
                        }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "testStatus"
                            text: wizard.testState === "connected" ? Station.store.t("onboarding.connected")
                                : wizard.testState === "failed" ? Station.store.t("onboarding.notDetected")
                                : Station.store.t("onboarding.notTested")
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSmall
                            font.weight: Font.Medium
                            color: wizard.testState === "connected" ? Theme.success
                                 : wizard.testState === "failed" ? Theme.destructive : Theme.mutedForeground
                        }
                    }
                    Button {
                        objectName: "testButton"
                        Layout.fillWidth: true
                        small: true
                        variant: "outline"
                        busy: wizard.testState === "testing"
                        enabled: wizard.testState !== "testing"
                        text: wizard.testState === "testing" ? Station.store.t("onboarding.testing")
                            : wizard.testState === "failed" ? Station.store.t("onboarding.retryConnection")
                            : Station.store.t("onboarding.testConnection")
                        onClicked: wizard.testConnection()
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "connectionHint"
                        Layout.fillWidth: true
                        visible: wizard.testState === "failed"
                        text: Station.store.t("onboarding.connectionHint")
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontTiny
                        color: Theme.mutedForeground
                        wrapMode: Text.Wrap
                    }
                }
            }

            // The way on depends on the test.
            Button {
                objectName: "primaryButton"
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: wizard.testState === "connected" ? Station.store.t("onboarding.continuePrinter") + " →"
                                                      : Station.store.t("common.done")
                onClicked: wizard.testState === "connected" ? wizard.continueToPrinters() : wizard.done()
            }
            Button {
                objectName: "skipButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                variant: "link"
                small: true
                font.pixelSize: Theme.fontSmall
                text: wizard.testState === "connected" ? Station.store.t("onboarding.skipPrinterSetup")
                                                      : Station.store.t("onboarding.skipLater")
                onClicked: wizard.testState === "connected" ? wizard.skipPrinterSetup() : wizard.skipLater()
            }
            SystemPrintersOffer {
                objectName: "systemPrintersOffer2"
                Layout.fillWidth: true
                Layout.topMargin: 8
                visible: wizard.offerSystemPrinters && wizard.testState === "failed"
                onChosen: wizard.useSystemPrinters()
            }
        }
    }

    // Step 3: the printers.
    Component {
        id: printerStep
        PrinterPickerView {
            objectName: "step3"
            onCompleted: wizard.printersChosen()
        }
    }
}
