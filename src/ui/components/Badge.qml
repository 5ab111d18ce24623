import QtQuick
import Lanyardo

// A small pill: full radius, 12 px text, optional leading icon.
// Tones: "neutral", "notice" (amber), "success", "info", "error".
Rectangle {
    id: badge
    property string tone: "neutral"
    property string text
    property string iconName

    readonly property color inkColor: tone === "notice" ? "#ffffff" : tone === "success" ? Theme.success
                                    : tone === "info" ? Theme.scanText : tone === "error" ? Theme.errorText
                                    : Theme.secondaryForeground

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 4
    radius: height / 2
    color: tone === "notice" ? Theme.noticeBadge : tone === "success" ? "#f0fdf4" : tone === "info" ? Theme.scanBackground
         : tone === "error" ? Theme.errorBackground : Theme.secondary
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            visible: badge.iconName !== ""
            name: badge.iconName
            size: 12
            color: badge.inkColor
        }
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: badge.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontTiny
            font.weight: Font.Medium
            color: badge.inkColor
        }
    }
}
