import QtQuick
import QtQuick.Layouts
import Lanyardo

// One printer in the settings screen's list: a checkbox named after the
// printer and its name, cut with an ellipsis when too long. A printer the
// service no longer reports is muted, struck through and marked as not
// connected; its box stays ticked until the user unticks it.
Item {
    id: row
    property string printerName
    property bool ticked: false
    property bool missing: false
    property bool first: false
    signal toggled()

    implicitHeight: 40

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.border
        visible: !row.first
    }
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: row.first ? 0 : 1
        radius: row.first ? Theme.radiusControl - 1 : 0
        color: rowHover.hovered ? Theme.secondary : "transparent"
    }
    HoverHandler {
        id: rowHover
    }
    // A click anywhere on the row ticks it; the checkbox above takes its own clicks.
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.toggled()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 10
        Checkbox {
            objectName: "printerBox"
            checked: row.ticked
            Accessible.name: row.printerName
            onClicked: row.toggled()
        }
        // The name takes what the note leaves, and no more than it needs.
        Item {
            Layout.fillWidth: true
            implicitHeight: nameText.implicitHeight
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Text {
                    textFormat: Text.PlainText
                    id: nameText
                    width: Math.min(implicitWidth, parent.parent.width - (note.visible ? note.width + 8 : 0))
                    text: row.printerName
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontBody
                    font.strikeout: row.missing
                    color: row.missing ? Theme.mutedForeground : Theme.foreground
                }
                Text {
                    textFormat: Text.PlainText
                    id: note
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.missing
                    text: Station.store.t("settings.notConnected")
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontTiny
                    color: Theme.mutedForeground
                }
            }
        }
    }
}
