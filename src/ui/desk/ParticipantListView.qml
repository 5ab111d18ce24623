import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as T
import Lanyardo

// The check-in desk: header with the station's controls, the notices, the
// search and the participant cards; the badge preview panel on the right
// while a participant is selected; the walk-in dialog. The keyboard: typing
// anywhere goes to the search, Up and Down move a highlight, Enter prints
// (a scanned code at once), Escape closes the preview panel, then empties the search.
Rectangle {
    id: view
    objectName: "participantListView"
    color: Theme.background
    property var event: ({})
    signal back()
    signal openSettings()
    signal toast(string kind, string message)

    readonly property alias screen: screen
    readonly property alias batch: batch
    property bool historyOpen: false

    Component.onCompleted: search.forceActiveFocus()
    // A closed dialog leaves the focus with nobody: the keys (a scanner's too)
    // go back to the search, unless another dialog has taken them meanwhile.
    function takeKeysBack() {
        const focused = view.Window.activeFocusItem
        if (!focused || focused === view.Window.contentItem)
            search.forceActiveFocus()
    }
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
            screen.input.moveHighlight(event.key === Qt.Key_Up ? -1 : 1)
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            screen.submitSearch()
        } else if (event.key === Qt.Key_Escape) {
            screen.escapePressed()
            search.forceActiveFocus()
        } else if (event.text !== "" && event.text.charCodeAt(0) >= 32
                   && !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))) {
            search.forceActiveFocus()
            search.insert(search.cursorPosition, event.text)
            screen.query = search.text
        } else {
            return
        }
        event.accepted = true
    }

    ParticipantListScreen {
        id: screen
        station: Station
        event: view.event
        onToast: (kind, message) => view.toast(kind, message)
    }

    ColumnLayout {
        id: page
        width: Math.min(896, view.width - 48)
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 32
        spacing: 16

        // Event on the left, the station's controls on the right; in a narrow
        // window (or a longer language) the controls move below and wrap.
        GridLayout {
            id: header
            objectName: "header"
            readonly property bool narrow: titleRow.implicitWidth + columnSpacing + controls.naturalWidth > width
            Layout.fillWidth: true
            columns: narrow ? 1 : 2
            columnSpacing: 16
            rowSpacing: 12
            RowLayout {
                id: titleRow
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 12
                Button {
                    objectName: "backButton"
                    Layout.alignment: Qt.AlignTop
                    variant: "ghost"
                    iconName: "arrow-left"
                    implicitWidth: Theme.controlHeight
                    leftPadding: 0
                    rightPadding: 0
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
                        text: screen.eventName
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontPageTitle
                        font.weight: Font.Bold
                        color: Theme.foreground
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        // While the rest of a long list is read, the counts would be those of its start.
                        opacity: screen.readingRest ? 0 : 1
                        Text {
                            textFormat: Text.PlainText
                            objectName: "participantCount"
                            text: Station.store.t("participants.count", { count: screen.count })
                            elide: Text.ElideRight
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSmall
                            color: Theme.mutedForeground
                        }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "printedSummary"
                            Layout.fillWidth: true
                            text: "• " + screen.printedSummary
                            elide: Text.ElideRight
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSmall
                            color: Theme.mutedForeground
                        }
                    }
                }
            }
            Flow {
                id: controls
                objectName: "headerControls"
                // The width of the controls side by side.
                readonly property real naturalWidth: {
                    let total = 0
                    let shown = 0
                    for (let i = 0; i < children.length; ++i) {
                        if (children[i].visible) {
                            total += children[i].implicitWidth
                            ++shown
                        }
                    }
                    return total + Math.max(0, shown - 1) * spacing
                }
                Layout.fillWidth: header.narrow
                Layout.preferredWidth: header.narrow ? -1 : naturalWidth
                Layout.alignment: Qt.AlignTop | (header.narrow ? Qt.AlignLeft : Qt.AlignRight)
                spacing: 8
                Item {
                    visible: !Station.store.isOnline
                    implicitWidth: offlineBadge.implicitWidth
                    implicitHeight: Theme.controlHeightSmall
                    width: implicitWidth
                    height: implicitHeight
                    Badge {
                        id: offlineBadge
                        objectName: "offlineBadge"
                        anchors.verticalCenter: parent.verticalCenter
                        tone: "notice"
                        iconName: "wifi-off"
                        text: Station.store.t("common.offline")
                    }
                }
                Button {
                    objectName: "settingsButton"
                    small: true
                    variant: "ghost"
                    iconName: "settings"
                    text: Station.store.t("common.settings")
                    onClicked: view.openSettings()
                }
                Button {
                    objectName: "historyButton"
                    small: true
                    variant: "ghost"
                    iconName: "file-text"
                    text: Station.store.t("participants.history")
                    onClicked: view.historyOpen = true
                }
                Button {
                    objectName: "manualBadgeButton"
                    small: true
                    variant: "outline"
                    iconName: "plus"
                    text: Station.store.t("participants.manualBadge")
                    onClicked: screen.manualDialogOpen = true
                }
                // The hint shows on a disabled toggle too: the wrapper takes the hover.
                Item {
                    implicitWidth: scanToggle.implicitWidth
                    implicitHeight: scanToggle.implicitHeight
                    width: implicitWidth
                    height: implicitHeight
                    Button {
                        id: scanToggle
                        objectName: "scanToggle"
                        small: true
                        variant: Station.store.scanToPrint ? "scan" : "outline"
                        iconName: "radio"
                        pulseIcon: Station.store.scanToPrint
                        enabled: Station.store.isOnline
                        text: Station.store.scanToPrint ? Station.store.t("participants.scanning")
                                                        : Station.store.t("participants.scanToPrint")
                        Accessible.description: scanHint.text
                        onClicked: screen.toggleScanToPrint()
                    }
                    HoverHandler {
                        id: scanHover
                    }
                    ToolTip {
                        id: scanHint
                        objectName: "scanHint"
                        visible: scanHover.hovered
                        text: Station.store.isOnline ? Station.store.t("participants.scanToPrintHint")
                                                     : Station.store.t("participants.scanOffline")
                    }
                }
            }
        }

        PrinterStatusStrip {
            Layout.fillWidth: true
            onOpenSettings: view.openSettings()
            onToast: (kind, message) => view.toast(kind, message)
        }

        AlertBox {
            objectName: "notice"
            Layout.fillWidth: true
            visible: screen.notice !== ""
            tone: "notice"
            text: screen.notice
        }

        // The desks' shared record is away: this desk prints on its own.
        AlertBox {
            objectName: "sharedDeskNotice"
            Layout.fillWidth: true
            visible: screen.sharedDeskNotice !== ""
            tone: "notice"
            text: screen.sharedDeskNotice
        }

        AlertBox {
            objectName: "statusBanner"
            Layout.fillWidth: true
            visible: screen.statusBanner !== ""
            tone: screen.statusTone === "error" ? "error" : "neutral"
            text: screen.statusBanner
            Button {
                objectName: "printAgainButton"
                visible: screen.canPrintAgain
                small: true
                variant: "outline"
                iconName: "printer"
                text: Station.store.t("participants.printAgain")
                onClicked: screen.printAgain()
            }
            Button {
                objectName: "dismissBanner"
                variant: "link"
                text: Station.store.t("common.dismiss")
                font.pixelSize: Theme.fontBody
                onClicked: screen.dismissStatusBanner()
            }
        }

        AlertBox {
            objectName: "scanningBanner"
            Layout.fillWidth: true
            visible: Station.store.scanToPrint && Station.store.isOnline
            tone: "info"
            iconName: "radio"
            pulseIcon: true
            text: Station.store.t("participants.scanningBanner")
        }

        // The search, and beside it what acts on all it shows.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Input {
                id: search
                objectName: "searchField"
                Layout.fillWidth: true
                leftPadding: 36
                placeholderText: Station.store.t("participants.searchPlaceholder")
                text: screen.query
                onTextEdited: screen.query = text
                Icon {
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    name: "search"
                    color: Theme.mutedForeground
                }
            }
            Button {
                objectName: "printAllButton"
                variant: "outline"
                iconName: "printer"
                enabled: !screen.loading && screen.participants.count > 0
                text: Station.store.t("batch.printAll")
                onClicked: batchDialogs.printAll()
            }
            Button {
                objectName: "exportPdfButton"
                variant: "outline"
                iconName: "download"
                enabled: !screen.loading && screen.participants.count > 0
                text: Station.store.t("batch.exportPdf")
                onClicked: batchDialogs.exportPdf()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Spinner {
                objectName: "loadingSpinner"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 48
                size: 32
                visible: screen.loading && !screen.readingRest
            }

            // A search that finds nobody offers the walk-in badge under that name;
            // an event without participants shows only its count.
            ColumnLayout {
                objectName: "noMatch"
                z: 1 // over the empty list, which would take the clicks
                anchors.horizontalCenter: parent.horizontalCenter
                y: 48
                width: Math.min(parent.width, 480)
                visible: !screen.loading && screen.count > 0 && screen.participants.count === 0 && screen.query !== ""
                spacing: 12
                Text {
                    objectName: "noMatchText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: Station.store.t("participants.noMatch")
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontBody
                    color: Theme.mutedForeground
                }
                Button {
                    objectName: "noMatchWalkInButton"
                    Layout.alignment: Qt.AlignHCenter
                    variant: "outline"
                    iconName: "plus"
                    text: Station.store.t("participants.noMatchWalkIn")
                    onClicked: screen.openWalkInFromSearch()
                }
            }

            ListView {
                id: list
                objectName: "participantList"
                anchors.fill: parent
                // Room for the focus ring at the edges.
                anchors.leftMargin: -8
                anchors.rightMargin: -8
                leftMargin: 8
                rightMargin: 8
                topMargin: 4
                bottomMargin: 32
                visible: !screen.loading || screen.readingRest
                clip: true
                spacing: 8
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                model: screen.participants
                keyNavigationEnabled: false
                currentIndex: -1
                T.ScrollBar.vertical: T.ScrollBar {
                    policy: T.ScrollBar.AlwaysOn
                    visible: size < 1.0
                    contentItem: Rectangle {
                        implicitWidth: 6
                        radius: 3
                        color: Theme.border
                    }
                }
                Connections {
                    target: screen.input
                    function onHighlightedRowChanged() {
                        if (screen.input.highlightedRow >= 0)
                            list.positionViewAtIndex(screen.input.highlightedRow, ListView.Contain)
                    }
                }
                delegate: ParticipantCard {
                    id: participantCard
                    required property var model
                    required property int index
                    width: ListView.view.width - 16
                    onActiveFocusChanged: if (activeFocus) participantCard.ListView.view.positionViewAtIndex(index, ListView.Contain)
                    name: model.name
                    initials: model.initials
                    subtitle: model.subtitle
                    picture: model.picture
                    selected: model.sourceRow === screen.selectedRow
                    highlighted: index === screen.input.highlightedRow
                    printCount: model.printCount
                    lastPrintedAt: model.lastPrintedAt
                    lastPrinters: model.lastPrinters ?? []
                    lastOutcome: model.lastOutcome ?? ""
                    portraits: Station.portraits
                    onActivated: screen.select(index)
                    onPrintRequested: screen.printRow(index)
                }
            }
        }
    }

    // While a participant is selected: a clear layer over the window that
    // closes the panel when clicked, and the panel along the right edge.
    MouseArea {
        objectName: "previewLayer"
        anchors.fill: parent
        visible: screen.selectedRow >= 0
        onClicked: screen.clearSelection()
    }

    Item {
        id: panel
        objectName: "previewPanel"
        visible: screen.selectedRow >= 0
        width: 400
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: parent.right

        Shadow {
            anchors.fill: parent
            radius: 0
            raised: true
        }
        Rectangle {
            anchors.fill: parent
            color: Theme.background
        }
        Rectangle {
            width: 1
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            color: Theme.border
        }
        // Clicks inside the panel stay in it.
        MouseArea {
            anchors.fill: parent
        }

        Flickable {
            anchors.fill: parent
            contentHeight: panelColumn.implicitHeight + 48
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            T.ScrollBar.vertical: T.ScrollBar {
                visible: size < 1.0
            }

            ColumnLayout {
                id: panelColumn
                x: 24
                y: 24
                width: panel.width - 48
                spacing: 24
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: Station.store.t("participants.badgePreview")
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontCardTitle
                        font.weight: Font.DemiBold
                        color: Theme.foreground
                    }
                    Button {
                        objectName: "panelPrintButton"
                        small: true
                        iconName: "printer"
                        text: Station.store.t("participants.print")
                        onClicked: screen.printSelected()
                    }
                }
                // Rendered only while the panel shows.
                Loader {
                    Layout.alignment: Qt.AlignHCenter
                    active: panel.visible
                    sourceComponent: BadgePreview {
                        objectName: "panelPreview"
                        participant: screen.selectedParticipant
                        event: screen.event
                        mainColor: screen.mainColor
                        logo: screen.logo
                    }
                }
                Button {
                    objectName: "closePreviewButton"
                    Layout.fillWidth: true
                    variant: "outline"
                    text: Station.store.t("participants.closePreview")
                    onClicked: screen.clearSelection()
                }
            }
        }
    }

    BadgeBatchController {
        id: batch
        station: Station
        screen: screen
    }
    // A code scanned while a dialog is open is handled once it has closed.
    BatchDialogs {
        id: batchDialogs
        controller: batch
        onTypedWhileOpen: lines => screen.submitHeldCodes(lines)
        onDialogClosed: view.takeKeysBack()
        onToast: (kind, message) => view.toast(kind, message)
    }

    ManualBadgeDialog {
        id: manualDialog
        form: screen.manualBadge
        onPrintRequested: screen.submitManualBadge()
        onClosed: {
            screen.manualDialogOpen = false
            view.takeKeysBack()
        }
        onTypedWhileOpen: lines => screen.submitHeldCodes(lines)
        Connections {
            target: screen
            function onManualDialogOpenChanged() {
                if (screen.manualDialogOpen)
                    manualDialog.open()
                else
                    manualDialog.close()
            }
        }
    }

    ReprintDialog {
        screen: screen
        onTypedWhileOpen: lines => screen.submitHeldCodes(lines)
        onClosed: view.takeKeysBack()
    }

    Loader {
        objectName: "historyLoader"
        anchors.fill: parent
        active: view.historyOpen
        sourceComponent: PrintHistoryView {
            event: view.event
            eventName: screen.eventName
            onClosed: {
                view.historyOpen = false
                search.forceActiveFocus()
            }
            onToast: (kind, message) => view.toast(kind, message)
        }
        onLoaded: item.forceActiveFocus()
    }
}
