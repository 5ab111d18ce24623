import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as T
import Lanyardo

// One event's print history over the participant screen: every badge this
// station handled, newest first, filtered by outcome, and the export of what
// is shown as a CSV file chosen in the system's save dialog. Back or Escape
// closes it.
Rectangle {
    id: view
    objectName: "printHistoryView"
    property var event: ({})
    property string eventName
    signal closed()
    signal toast(string kind, string message)
    readonly property alias controller: controller

    color: Theme.background
    focus: true
    Keys.onEscapePressed: view.closed()
    // Clicks stay in the view.
    MouseArea {
        anchors.fill: parent
    }

    PrintHistoryScreen {
        id: controller
        station: Station
        event: view.event
        onExportChanged: {
            if (!exporting && exportedPath !== "")
                view.toast("success", Station.store.t("history.exported", { path: LocalFiles.breakablePath(exportedPath) }))
        }
    }

    SaveFileDialog {
        id: saveDialog
        objectName: "exportDialog"
        title: Station.store.t("history.exportTitle")
        defaultSuffix: "csv"
        nameFilters: ["CSV (*.csv)"]
        onChosen: file => controller.exportTo(file)
    }

    ColumnLayout {
        width: Math.min(896, view.width - 48)
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 32
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Button {
                objectName: "historyBack"
                Layout.alignment: Qt.AlignTop
                variant: "ghost"
                iconName: "arrow-left"
                implicitWidth: Theme.controlHeight
                leftPadding: 0
                rightPadding: 0
                Accessible.name: Station.store.t("common.back")
                onClicked: view.closed()
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: Station.store.t("history.title")
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontPageTitle
                    font.weight: Font.Bold
                    color: Theme.foreground
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: Station.store.t("history.subtitle", { event: view.eventName })
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSmall
                    color: Theme.mutedForeground
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Select {
                id: filter
                objectName: "historyFilter"
                implicitWidth: 240
                Accessible.name: Station.store.t("history.filter")
                model: [
                    { text: Station.store.t("history.all"), value: "" },
                    { text: Station.store.t("history.printed"), value: "printed" },
                    { text: Station.store.t("history.viewer"), value: "viewer" },
                    { text: Station.store.t("history.timeout"), value: "timeout" },
                    { text: Station.store.t("history.failed"), value: "failed" }
                ]
                currentIndex: Math.max(0, indexOfValue(controller.outcomeFilter))
                onActivated: controller.outcomeFilter = currentValue
            }
            Text {
                textFormat: Text.PlainText
                objectName: "historyCount"
                Layout.fillWidth: true
                text: controller.entries ? String(controller.entries.count) : ""
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSmall
                color: Theme.mutedForeground
            }
            Button {
                objectName: "historyExport"
                variant: "outline"
                iconName: "download"
                busy: controller.exporting
                // The file holds what the list shows: once it is all there.
                enabled: !controller.exporting && !(controller.entries?.loading ?? true)
                text: Station.store.t("history.export")
                onClicked: saveDialog.open(controller.suggestedFile())
            }
        }

        AlertBox {
            objectName: "exportError"
            Layout.fillWidth: true
            visible: controller.exportError !== ""
            tone: "error"
            text: Station.store.t("history.exportFailed", { message: controller.exportError })
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Spinner {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 48
                size: 32
                visible: controller.entries && controller.entries.loading
            }
            Text {
                textFormat: Text.PlainText
                objectName: "historyEmpty"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 48
                visible: controller.entries && !controller.entries.loading && controller.entries.count === 0
                text: controller.outcomeFilter === "" ? Station.store.t("history.empty")
                    : Station.store.t("history.emptyFiltered", { filter: Station.store.t("history." + controller.outcomeFilter) })
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontBody
                color: Theme.mutedForeground
            }

            ListView {
                id: list
                objectName: "historyList"
                anchors.fill: parent
                clip: true
                spacing: 0
                boundsBehavior: Flickable.StopAtBounds
                model: controller.entries
                activeFocusOnTab: true
                keyNavigationEnabled: true
                T.ScrollBar.vertical: T.ScrollBar {
                    policy: T.ScrollBar.AlwaysOn
                    visible: size < 1.0
                    contentItem: Rectangle {
                        implicitWidth: 6
                        radius: 3
                        color: Theme.border
                    }
                }
                delegate: Item {
                    id: row
                    objectName: "historyRow"
                    required property var printedAt
                    required property string name
                    required property bool personalized
                    required property string startedBy
                    required property string outcome
                    required property var printers
                    required property var timedOutPrinters
                    required property string message
                    required property string desk
                    readonly property string detail: outcome === "failed" ? message
                        : outcome === "timeout" ? timedOutPrinters.join(", ")
                        : outcome === "printed" ? printers.join(", ") : ""
                    width: ListView.view.width - 12
                    implicitHeight: 56
                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 1
                        color: Theme.border
                    }
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 4
                        anchors.rightMargin: 4
                        spacing: 12
                        Text {
                            textFormat: Text.PlainText
                            objectName: "printedAtText"
                            Layout.preferredWidth: 116
                            text: controller.timeText(row.printedAt, Station.store.language)
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.fontSmall
                            color: Theme.mutedForeground
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                Text {
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    // Whole pixels: a fraction short would cut the name.
                                    Layout.maximumWidth: Math.ceil(implicitWidth)
                                    text: row.name
                                    elide: Text.ElideRight
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.fontBody
                                    font.weight: Font.Medium
                                    color: Theme.foreground
                                }
                                Badge {
                                    id: personalizedBadge
                                    visible: row.personalized
                                    text: Station.store.t("history.personalized")
                                }
                                Item {
                                    Layout.fillWidth: true
                                }
                            }
                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                // Another desk's badge says where it was printed.
                                text: (row.desk !== "" ? row.desk + " • " : "")
                                      + Station.store.t("history.startedBy." + row.startedBy)
                                      + (row.detail !== "" ? " • " + row.detail : "")
                                elide: Text.ElideRight
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.fontSmall
                                color: Theme.mutedForeground
                            }
                        }
                        Badge {
                            objectName: "historyOutcome"
                            tone: row.outcome === "printed" ? "success" : row.outcome === "viewer" ? "info"
                                : row.outcome === "timeout" ? "notice" : "error"
                            text: Station.store.t("history." + row.outcome)
                        }
                    }
                }
            }
        }
    }
}
