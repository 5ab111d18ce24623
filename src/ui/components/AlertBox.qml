import QtQuick
import QtQuick.Layouts
import Lanyardo

// A bordered message box with a leading icon in one of the tones:
// "notice" (amber), "error" (red), "info" (blue) or "neutral".
Rectangle {
    id: box
    property string tone: "notice"
    property string text
    property string iconName: tone === "error" ? "circle-alert" : tone === "info" ? "info" : "triangle-alert"
    property bool pulseIcon: false
    default property alias extra: extraRow.data

    readonly property color inkColor: tone === "error" ? Theme.errorText : tone === "info" ? Theme.scanText
                                    : tone === "neutral" ? Theme.foreground : Theme.noticeText

    implicitWidth: layout.implicitWidth + 24
    implicitHeight: layout.implicitHeight + 24
    radius: Theme.radiusControl
    color: tone === "error" ? Theme.errorBackground : tone === "info" ? Theme.scanBackground
         : tone === "neutral" ? Theme.background : Theme.noticeBackground
    border.width: 1
    border.color: tone === "error" ? Theme.errorBorder : tone === "info" ? Theme.scanBorder
                : tone === "neutral" ? Theme.border : Theme.noticeBorder
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        Icon {
            id: icon
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            name: box.iconName
            color: box.inkColor
            visible: name !== ""
            SequentialAnimation on opacity {
                running: box.pulseIcon && box.visible
                loops: Animation.Infinite
                onRunningChanged: if (!running) icon.opacity = 1
                NumberAnimation { from: 1; to: 0.5; duration: 1000; easing.type: Easing.InOutQuad }
                NumberAnimation { from: 0.5; to: 1; duration: 1000; easing.type: Easing.InOutQuad }
            }
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: box.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontBody
            color: box.inkColor
            wrapMode: Text.Wrap
        }
        RowLayout {
            id: extraRow
            Layout.alignment: Qt.AlignTop
            visible: children.length > 0
        }
    }
}
