import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as T
import Lanyardo

// The settings screen: the header, the controls in a scrolling column and,
// beside them, the preview of a sample badge, which stays in view while the
// controls scroll. Every control writes at once (a field of the shared desk
// database when its editing ends); there is no save button.
Rectangle {
    id: view
    color: Theme.mutedBackground
    signal back()

    SettingsScreen {
        id: screen
        station: Station
        unfitElements: preview.unfitElements
    }

    readonly property int sideMargin: width < 900 ? 16 : 32
    readonly property int previewWidth: 380

    // Header: back, title, subtitle.
    RowLayout {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: view.sideMargin
        anchors.rightMargin: view.sideMargin
        anchors.topMargin: 24
        spacing: 12
        Button {
            objectName: "backButton"
            Layout.alignment: Qt.AlignTop
            variant: "ghost"
            iconName: "arrow-left"
            iconSize: 20
            Accessible.name: Station.store.t("common.back")
            onClicked: view.back()
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                textFormat: Text.PlainText
                objectName: "pageTitle"
                Layout.fillWidth: true
                text: Station.store.t("settings.title")
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontPageTitle
                font.weight: Font.Bold
                color: Theme.foreground
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: Station.store.t("settings.subtitle")
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSmall
                color: Theme.mutedForeground
            }
        }
    }

    // The controls scroll; the preview column beside them does not.
    Flickable {
        id: controlsScroll
        objectName: "controlsScroll"
        anchors.left: parent.left
        anchors.right: previewColumn.left
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 16
        anchors.rightMargin: 24
        contentWidth: width
        contentHeight: controls.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        T.ScrollBar.vertical: T.ScrollBar {
            policy: T.ScrollBar.AsNeeded
            contentItem: Rectangle {
                implicitWidth: 6
                radius: 3
                color: Theme.border
            }
        }

        ColumnLayout {
            id: controls
            x: view.sideMargin
            y: 4
            width: controlsScroll.width - view.sideMargin - 8
            spacing: 16

            SectionCard {
                Layout.fillWidth: true
                title: Station.store.t("settings.language")
                LanguageSwitcher {
                    objectName: "languageSwitcher"
                    Layout.fillWidth: true
                }
            }

            SectionCard {
                Layout.fillWidth: true
                title: Station.store.t("settings.template")
                GridLayout {
                    Layout.fillWidth: true
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 12
                    Repeater {
                        model: screen.templates
                        ChoiceCard {
                            required property var modelData
                            objectName: "template_" + modelData.id
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            Layout.preferredWidth: 1
                            title: modelData.name
                            description: modelData.description
                            selected: screen.templateId === modelData.id
                            onClicked: screen.setTemplate(modelData.id)
                        }
                    }
                }
            }

            SectionCard {
                Layout.fillWidth: true
                title: Station.store.t("settings.elements")
                Repeater {
                    model: screen.elements
                    Checkbox {
                        required property var modelData
                        objectName: "element_" + modelData.key
                        Layout.fillWidth: true
                        text: Station.store.t(modelData.labelKey)
                        checked: screen.config[modelData.key] === true
                        onClicked: screen.setElement(modelData.key, checked)
                    }
                }
                AlertBox {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    tone: "info"
                    text: Station.store.t("settings.personalizationHint")
                }
            }

            SectionCard {
                Layout.fillWidth: true
                title: Station.store.t("settings.dateFormat")
                Select {
                    id: dateFormatSelect
                    objectName: "dateFormatSelect"
                    Layout.fillWidth: true
                    model: screen.dateFormats
                    currentIndex: screen.dateFormats.findIndex(option => option.value === screen.dateFormat)
                    Accessible.name: Station.store.t("settings.dateFormat")
                    onActivated: index => screen.setDateFormat(model[index].value)
                }
            }

            SectionCard {
                Layout.fillWidth: true
                title: Station.store.t("settings.hanForms")
                Text {
                    Layout.fillWidth: true
                    text: Station.store.t("settings.hanFormsHint")
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontTiny
                    color: Theme.mutedForeground
                    wrapMode: Text.Wrap
                }
                Select {
                    objectName: "hanFormsSelect"
                    Layout.fillWidth: true
                    model: screen.cjkLanguages.map(language => ({
                        value: language,
                        text: Station.store.t("settings.hanForms." + (language === "" ? "auto" : language))
                    }))
                    currentIndex: model.findIndex(option => option.value === screen.cjkLanguage)
                    Accessible.name: Station.store.t("settings.hanForms")
                    onActivated: index => screen.setCjkLanguage(model[index].value)
                }
            }

            SectionCard {
                objectName: "printerCard"
                Layout.fillWidth: true
                title: Station.store.t("settings.printer")
                spacing: 16

                // The print path, where this computer's printers can be used.
                ColumnLayout {
                    objectName: "printPathChoice"
                    Layout.fillWidth: true
                    visible: screen.systemPrintersOffered
                    spacing: 6
                    FieldLabel {
                        Layout.fillWidth: true
                        text: Station.store.t("settings.printPath")
                    }
                    ChoiceCard {
                        objectName: "printPath_print-service"
                        Layout.fillWidth: true
                        title: Station.store.t("settings.printPath.printService")
                        description: Station.store.t("settings.printPath.printServiceDesc")
                        selected: screen.printPath === "print-service"
                        onClicked: screen.setPrintPath("print-service")
                    }
                    ChoiceCard {
                        objectName: "printPath_system-printers"
                        Layout.fillWidth: true
                        title: Station.store.t("settings.printPath.systemPrinters")
                        description: Station.store.t("settings.printPath.systemPrintersDesc")
                        selected: screen.printPath === "system-printers"
                        onClicked: screen.setPrintPath("system-printers")
                    }
                }

                // Status of the print path, and the refresh.
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Icon {
                        name: screen.connected ? "wifi" : "wifi-off"
                        color: screen.connected ? Theme.success : Theme.mutedForeground
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "serviceStatus"
                        Layout.fillWidth: true
                        readonly property bool system: screen.printPath === "system-printers"
                        text: screen.connected ? Station.store.t(system ? "settings.systemConnected" : "settings.qzConnected")
                                               : Station.store.t(system ? "settings.systemNotDetected" : "settings.qzNotDetected")
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontBody
                        font.weight: Font.Medium
                        color: screen.connected ? Theme.success : Theme.mutedForeground
                        wrapMode: Text.Wrap
                    }
                    Button {
                        id: refreshButton
                        objectName: "refreshButton"
                        small: true
                        variant: "outline"
                        iconName: "refresh-cw"
                        busy: screen.refreshing
                        enabled: !screen.refreshing
                        Accessible.name: Station.store.t("common.retry")
                        onClicked: screen.refresh()
                        ToolTip {
                            visible: refreshButton.hovered
                            text: Station.store.t("common.retry")
                        }
                    }
                }

                // The printers.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    FieldLabel {
                        Layout.fillWidth: true
                        text: Station.store.t("settings.printers")
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: Station.store.t("settings.printersHint")
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontTiny
                        color: Theme.mutedForeground
                        wrapMode: Text.Wrap
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "noPrinters"
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        visible: screen.noPrintersShown
                        text: Station.store.t("settings.noPrinters")
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSmall
                        color: Theme.mutedForeground
                        wrapMode: Text.Wrap
                    }
                    Rectangle {
                        objectName: "printerList"
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        visible: !screen.noPrintersShown
                        implicitHeight: printerRows.implicitHeight + 2
                        radius: Theme.radiusControl
                        border.color: Theme.border
                        color: Theme.background
                        Column {
                            id: printerRows
                            x: 1
                            y: 1
                            width: parent.width - 2
                            Repeater {
                                model: screen.printerRows
                                PrinterRow {
                                    required property string name
                                    required property bool selected
                                    required property bool orphan
                                    required property int index
                                    width: printerRows.width
                                    printerName: name
                                    ticked: selected
                                    missing: orphan
                                    first: index === 0
                                    onToggled: screen.togglePrinter(name)
                                }
                            }
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "orphanNote"
                        Layout.fillWidth: true
                        visible: screen.orphanCount > 0
                        text: screen.orphanCount === 1 ? Station.store.t("settings.orphanSingle")
                            : Station.store.t("settings.orphanMultiple", { count: screen.orphanCount })
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontTiny
                        color: Theme.noticeText
                        wrapMode: Text.Wrap
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "noPrinterSelected"
                        Layout.fillWidth: true
                        visible: screen.noPrinterSelected
                        text: Station.store.t("settings.noPrinterSelected")
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontTiny
                        color: Theme.mutedForeground
                        wrapMode: Text.Wrap
                    }
                    AlertBox {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        visible: screen.printPath === "print-service"
                        tone: "notice"
                        text: Station.store.t("settings.sameNameWarning")
                    }
                }

                // How jobs are spread, when more than one printer counts.
                ColumnLayout {
                    objectName: "strategyChoice"
                    Layout.fillWidth: true
                    visible: screen.strategyVisible
                    spacing: 6
                    FieldLabel {
                        Layout.fillWidth: true
                        text: Station.store.t("settings.strategy")
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: Station.store.t("settings.strategyHint")
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontTiny
                        color: Theme.mutedForeground
                        wrapMode: Text.Wrap
                    }
                    ChoiceCard {
                        objectName: "strategy_round-robin"
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        title: Station.store.t("settings.roundRobin")
                        description: Station.store.t("settings.roundRobinDesc")
                        selected: screen.strategy === "round-robin"
                        onClicked: screen.setStrategy("round-robin")
                    }
                    ChoiceCard {
                        objectName: "strategy_duplicate"
                        Layout.fillWidth: true
                        title: Station.store.t("settings.duplicate")
                        description: Station.store.t("settings.duplicateDesc")
                        selected: screen.strategy === "duplicate"
                        onClicked: screen.setStrategy("duplicate")
                    }
                }

                // Label size: a preset, or the custom fields.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    FieldLabel {
                        Layout.fillWidth: true
                        text: Station.store.t("settings.labelSize")
                    }
                    Select {
                        id: labelSizeSelect
                        objectName: "labelSizeSelect"
                        Layout.fillWidth: true
                        model: screen.labelSizeOptions.concat([{ value: "custom", text: Station.store.t("settings.labelSizeCustom") }])
                        currentIndex: model.findIndex(option => option.value === screen.labelSizeValue)
                        Accessible.name: Station.store.t("settings.labelSize")
                        onActivated: index => screen.chooseLabelSize(model[index].value)
                    }
                    Text {
                        objectName: "labelNotOffered"
                        Layout.fillWidth: true
                        visible: screen.labelNotOfferedBy.length > 0
                        text: Station.store.t("settings.labelNotOffered", { printers: screen.labelNotOfferedBy.join(", ") })
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontTiny
                        color: Theme.noticeText
                        wrapMode: Text.Wrap
                    }
                    GridLayout {
                        objectName: "customSize"
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        visible: screen.customSizeShown
                        columns: 2
                        columnSpacing: 12
                        rowSpacing: 6
                        FieldLabel {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            text: Station.store.t("settings.labelWidth")
                        }
                        FieldLabel {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            text: Station.store.t("settings.labelHeight")
                        }
                        LabelSizeField {
                            id: labelWidthField
                            objectName: "labelWidthField"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            placeholderText: "62"
                            storedText: screen.labelWidthText
                            invalid: screen.belowMinimumSize(text, false)
                            onEdited: typed => screen.editLabelWidth(typed)
                            Accessible.name: Station.store.t("settings.labelWidth")
                        }
                        LabelSizeField {
                            id: labelHeightField
                            objectName: "labelHeightField"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            storedText: screen.labelHeightText
                            invalid: screen.belowMinimumSize(text, true)
                            onEdited: typed => screen.editLabelHeight(typed)
                            Accessible.name: Station.store.t("settings.labelHeight")
                        }
                        Text {
                            objectName: "labelSizeMinimum"
                            Layout.columnSpan: 2
                            Layout.fillWidth: true
                            visible: labelWidthField.invalid || labelHeightField.invalid
                            text: Station.store.t("settings.labelSizeMinimum")
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontTiny
                            color: Theme.destructive
                            wrapMode: Text.Wrap
                        }
                        Text {
                            textFormat: Text.PlainText
                            Layout.columnSpan: 2
                            Layout.fillWidth: true
                            text: Station.store.t("settings.labelHeightHint")
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontTiny
                            color: Theme.mutedForeground
                            wrapMode: Text.Wrap
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    FieldLabel {
                        Layout.fillWidth: true
                        text: Station.store.t("settings.copies")
                    }
                    Select {
                        objectName: "copiesSelect"
                        Layout.fillWidth: true
                        model: [1, 2, 3, 4, 5].map(n => ({ value: n, text: String(n) }))
                        currentIndex: screen.copies >= 1 && screen.copies <= 5 ? screen.copies - 1 : -1
                        Accessible.name: Station.store.t("settings.copies")
                        onActivated: index => screen.setCopies(model[index].value)
                    }
                }

                Checkbox {
                    objectName: "blackAndWhiteBox"
                    Layout.fillWidth: true
                    text: Station.store.t("settings.blackAndWhite")
                    checked: screen.blackAndWhite
                    onClicked: screen.setBlackAndWhite(checked)
                }
                Checkbox {
                    objectName: "rotateBox"
                    Layout.fillWidth: true
                    text: Station.store.t("settings.rotate")
                    checked: screen.rotate
                    onClicked: screen.setRotate(checked)
                }

                // Set apart: the station's set-up actions.
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Theme.border
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Button {
                        objectName: "certificateButton"
                        Layout.fillWidth: true
                        visible: screen.printPath === "print-service"
                        variant: "outline"
                        iconName: screen.certificate.saved ? "check" : "download"
                        text: screen.certificate.saved ? Station.store.t("settings.certDownloaded")
                                                        : Station.store.t("settings.downloadCert")
                        onClicked: screen.certificate.save()
                    }
                    Text {
                        textFormat: Text.PlainText
                        id: savedPath
                        objectName: "certificatePath"
                        Layout.fillWidth: true
                        visible: screen.certificate.path !== "" && screen.printPath === "print-service"
                        text: Station.store.t("settings.savedTo", { path: screen.certificate.path })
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
                            text: screen.certificate.path
                        }
                    }
                    Button {
                        objectName: "rerunWizardButton"
                        Layout.fillWidth: true
                        variant: "outline"
                        iconName: "shield-check"
                        text: Station.store.t("settings.rerunWizard")
                        onClicked: screen.rerunWizard()
                    }
                    Button {
                        objectName: "documentationButton"
                        Layout.fillWidth: true
                        variant: "ghost"
                        iconName: "external-link"
                        text: Station.store.t("settings.documentation")
                        onClicked: screen.openDocumentation()
                    }
                }
            }

            SharedDeskSection {
                objectName: "sharedDeskSection"
                Layout.fillWidth: true
                form: screen.sharedDesk
            }
        }
    }

    // The preview column: its heading, what does not fit, and the sample badge.
    Flickable {
        id: previewColumn
        objectName: "previewColumn"
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 20
        anchors.rightMargin: view.sideMargin
        width: view.previewWidth
        contentWidth: width
        contentHeight: previewContent.implicitHeight + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: previewContent
            width: previewColumn.width
            spacing: 12
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: Station.store.t("settings.preview")
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontCardTitle
                font.weight: Font.DemiBold
                color: Theme.foreground
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            // Above the badge, so that a tall label does not push it out of view.
            AlertBox {
                objectName: "fitWarning"
                Layout.fillWidth: true
                visible: screen.fitWarning !== ""
                tone: "notice"
                text: screen.fitWarning
            }
            BadgePreview {
                id: preview
                objectName: "settingsPreview"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: previewColumn.width - 8
                Layout.preferredHeight: implicitHeight
                participant: screen.previewParticipant
                event: screen.previewEvent
                mainColor: screen.previewColor
                logo: screen.previewLogo
            }
        }
    }
}
