import QtQuick
import Lanyardo

// One participant in the desk's list: round portrait (initials while none is
// at hand), name, job title and company on one cut line, and a print button
// that prints without selecting. A click elsewhere on the card selects it.
// Once a badge was asked for, a mark says how the newest ended and when
// (printed on a printer, opened in the viewer, failed, may have printed) and
// how many a printer printed, with the printer in its hint.
Item {
    id: card
    property string name
    property string initials
    property string subtitle
    property string picture
    property bool selected: false
    // The keyboard's highlight in the search result.
    property bool highlighted: false
    property int printCount: 0
    property var lastPrintedAt
    property var lastPrinters: []
    property string lastOutcome
    property PortraitCache portraits
    signal activated()
    signal printRequested()

    implicitHeight: 72
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.description: subtitle
    Keys.onReturnPressed: card.activated()
    Keys.onEnterPressed: card.activated()
    Keys.onSpacePressed: card.activated()

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: Theme.radiusCard
        color: card.highlighted ? Theme.secondary : hover.hovered ? "#fafafa" : Theme.background
        border.width: card.selected || card.highlighted ? 2 : 1
        border.color: card.selected ? Theme.primary : card.highlighted ? Theme.focusRing : Theme.border
    }
    FocusRing {
        target: surface
        targetRadius: Theme.radiusCard
        visible: card.activeFocus
    }

    Rectangle {
        id: avatar
        objectName: "avatar"
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        radius: 20
        color: Theme.mutedBackground
        Text {
            textFormat: Text.PlainText
            objectName: "initials"
            anchors.centerIn: parent
            visible: !portrait.ready
            text: card.initials
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSmall
            font.weight: Font.Medium
            color: Theme.mutedForeground
        }
        PortraitImage {
            id: portrait
            objectName: "portrait"
            anchors.fill: parent
            visible: ready
            cache: card.portraits
            source: card.picture
        }
    }

    Column {
        anchors.left: avatar.right
        anchors.leftMargin: 12
        anchors.right: printedMark.visible ? printedMark.left : printButton.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            textFormat: Text.PlainText
            objectName: "cardName"
            width: parent.width
            text: card.name
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontBody
            font.weight: Font.Medium
            color: Theme.foreground
        }
        Text {
            textFormat: Text.PlainText
            objectName: "cardSubtitle"
            width: parent.width
            text: card.subtitle
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSmall
            color: Theme.mutedForeground
        }
    }

    HoverHandler {
        id: hover
    }
    TapHandler {
        onTapped: card.activated()
    }

    Item {
        id: printedMark
        objectName: "printedMark"
        readonly property string time: card.lastOutcome !== "" && card.lastPrintedAt
                                        ? Qt.formatTime(card.lastPrintedAt, "HH:mm") : ""
        readonly property string printers: (card.lastPrinters || []).join(", ")
        // The newest badge says how it ended: only a printer's counts as printed.
        readonly property string text: {
            switch (card.lastOutcome) {
            case "viewer": return Station.store.t("participants.viewerMark", { time: time })
            case "failed": return Station.store.t("participants.failedMark", { time: time })
            case "timeout": return Station.store.t("participants.uncertainMark", { time: time })
            default: return Station.store.t("participants.printedMark", { time: time })
            }
        }
        readonly property string tone: card.lastOutcome === "printed" ? "success"
                                        : card.lastOutcome === "viewer" ? "neutral"
                                        : card.lastOutcome === "failed" ? "error" : "notice"
        readonly property string hint: {
            switch (card.lastOutcome) {
            case "viewer": return Station.store.t("participants.printedInViewer", { time: time })
            case "failed": return Station.store.t("participants.failedHint", { time: time })
            case "timeout": return Station.store.t("participants.uncertainHint", { time: time, printer: printers })
            default: return Station.store.t("participants.printedOn", { time: time, printer: printers })
            }
        }
        visible: card.lastOutcome !== ""
        anchors.right: printButton.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: markRow.implicitWidth
        implicitHeight: markRow.implicitHeight
        width: implicitWidth
        height: implicitHeight
        Accessible.role: Accessible.StaticText
        Accessible.name: markText.text + " " + (timesText.visible ? timesText.text : "")
        Accessible.description: hint
        Row {
            id: markRow
            spacing: 4
            Badge {
                id: markText
                objectName: "printedMarkText"
                tone: printedMark.tone
                iconName: card.lastOutcome === "printed" ? "check"
                          : card.lastOutcome === "viewer" ? "file-text"
                          : card.lastOutcome === "failed" ? "circle-x" : "triangle-alert"
                text: printedMark.text
            }
            Badge {
                id: timesText
                objectName: "printedTimes"
                visible: card.printCount > 1
                text: Station.store.t("participants.printedTimes", { count: card.printCount })
            }
        }
        HoverHandler {
            id: markHover
        }
        ToolTip {
            objectName: "printedHint"
            visible: markHover.hovered
            text: printedMark.hint
        }
    }

    Button {
        id: printButton
        objectName: "cardPrintButton"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        variant: "ghost"
        small: true
        iconName: "printer"
        implicitWidth: 32
        leftPadding: 0
        rightPadding: 0
        Accessible.name: Station.store.t("participants.print")
        onClicked: card.printRequested()
    }
}
