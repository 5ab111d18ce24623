import QtQuick
import QtQuick.Layouts
import Lanyardo

// The selected printers at a glance: per printer what its path reports (this
// computer's printers: stopped, with the reason), the jobs in flight, or how
// and when its last job ended; red when its last two jobs failed or timed out
// or its path reports it stopped (with one toast as it turns red). While the
// chosen path does not answer at all, one state for the whole strip says so.
// A click, Enter or Space opens the settings.
Rectangle {
    id: strip
    objectName: "printerStatusStrip"
    signal openSettings()
    signal toast(string kind, string message)
    readonly property alias printers: statusModel

    implicitHeight: Math.max(Theme.controlHeight, chips.implicitHeight + 12)
    radius: Theme.radiusControl
    color: statusModel.anyFailing ? Theme.errorBackground : mouse.containsMouse ? Theme.secondary : Theme.background
    border.width: 1
    border.color: statusModel.anyFailing ? Theme.errorBorder : Theme.border
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: Station.store.t("printers.status")
    Accessible.description: Station.store.t("printers.openSettings")
    Keys.onReturnPressed: strip.openSettings()
    Keys.onEnterPressed: strip.openSettings()
    Keys.onSpacePressed: strip.openSettings()

    PrinterStatusModel {
        id: statusModel
        station: Station
        onPrinterTurnedRed: (name, problem) => strip.toast("error", problem !== ""
            ? Station.store.t("printers.stopped", { name: name, reason: Station.store.t("printers.problem." + problem) })
            : Station.store.t("printers.failing", { name: name }))
    }

    FocusRing {
        target: strip
        visible: strip.activeFocus
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: strip.openSettings()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12
        Icon {
            name: "printer"
            color: statusModel.anyFailing ? Theme.errorText : Theme.mutedForeground
        }
        Flow {
            id: chips
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 16
            // The path itself does not answer: one state for the whole strip.
            Text {
                objectName: "pathUnreachable"
                visible: statusModel.count > 0 && !statusModel.reachable
                width: Math.min(implicitWidth, chips.width)
                text: statusModel.pathName === "systemPrinters" ? Station.store.t("printers.systemUnreachable")
                                                                : Station.store.t("printers.serviceUnreachable")
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSmall
                font.weight: Font.Medium
                color: Theme.errorText
            }
            Text {
                textFormat: Text.PlainText
                objectName: "noPrinterNote"
                visible: statusModel.count === 0
                width: Math.min(implicitWidth, chips.width)
                text: Station.store.t("settings.noPrinterSelected")
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSmall
                color: Theme.mutedForeground
            }
            Repeater {
                model: statusModel.reachable ? statusModel : null
                delegate: Row {
                    id: chip
                    objectName: "printerChip"
                    required property string name
                    required property int jobsInFlight
                    required property string lastOutcome
                    required property var lastOutcomeAt
                    required property string lastFailure
                    required property bool failing
                    required property string printerState
                    required property string problem
                    required property string problemText
                    required property bool blocked
                    readonly property string time: lastOutcomeAt ? Qt.formatTime(lastOutcomeAt, "HH:mm") : ""
                    // What the path reports of the printer comes first: a stopped
                    // printer says why, whatever its last job did.
                    readonly property string state: problem !== "" ? Station.store.t("printers.problem." + problem)
                        : printerState === "stopped" ? Station.store.t("printers.state.stopped")
                        : jobsInFlight > 0
                        ? Station.store.t("printers.inFlight", { count: jobsInFlight })
                        : lastOutcome === "printed" ? Station.store.t("printers.lastPrinted", { time: time })
                        : lastOutcome === "failed" ? Station.store.t("printers.lastFailed", { time: time })
                        : lastOutcome === "timeout" ? Station.store.t("printers.lastTimeout", { time: time })
                        : printerState === "printing" ? Station.store.t("printers.state.printing")
                        : Station.store.t("printers.idle")
                    spacing: 6
                    Accessible.role: Accessible.StaticText
                    Accessible.name: name + ": " + state
                    Accessible.description: problemText !== "" ? problemText : lastFailure
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        radius: 4
                        color: chip.failing ? Theme.destructive
                             : chip.lastOutcome === "failed" || chip.lastOutcome === "timeout" ? Theme.noticeBadge
                             : chip.lastOutcome === "printed" ? Theme.success : Theme.mutedForeground
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        text: chip.name
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSmall
                        font.weight: Font.Medium
                        color: chip.failing ? Theme.errorText : Theme.foreground
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "printerState"
                        anchors.verticalCenter: parent.verticalCenter
                        text: chip.state
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSmall
                        color: chip.failing ? Theme.errorText : Theme.mutedForeground
                    }
                }
            }
        }
        Icon {
            name: "settings"
            color: Theme.mutedForeground
        }
    }
}
