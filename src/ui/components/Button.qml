import QtQuick
import QtQuick.Controls.Basic as T
import Lanyardo

// The look's button. Variants: "primary", "outline", "secondary", "ghost",
// "link", "destructive", "scan" (the blue of scan-to-print). While `busy`, a
// turning loader stands before the label in place of the icon; with
// `pulseIcon` the icon pulses. Enter and Space activate it when it has focus.
T.Button {
    id: control
    property string variant: "primary"
    property bool small: false
    property string iconName: ""
    // A mark after the label, such as "external-link" for a button that opens a web page.
    property string trailingIconName: ""
    property bool busy: false
    property int iconSize: 16
    property bool pulseIcon: false
    // Whether Enter presses it while it has the focus; when not, Enter goes on to its parents.
    property bool enterClicks: true

    readonly property bool isLink: variant === "link"
    readonly property color inkColor: {
        switch (variant) {
        case "primary": return Theme.primaryForeground
        case "destructive": return "#ffffff"
        case "scan": return Theme.scanText
        default: return Theme.foreground
        }
    }

    implicitHeight: isLink ? contentItem.implicitHeight : (small ? Theme.controlHeightSmall : Theme.controlHeight)
    implicitWidth: Math.max(implicitHeight, contentItem.implicitWidth + leftPadding + rightPadding)
    leftPadding: isLink ? 0 : 16
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : 0.5
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    font.weight: Font.Medium
    font.underline: isLink && control.hovered

    Keys.onReturnPressed: event => control.enterClicks ? control.clicked() : (event.accepted = false)
    Keys.onEnterPressed: event => control.enterClicks ? control.clicked() : (event.accepted = false)

    // Disabled while busy, the button loses its focus for the time; when the
    // focus comes back, the ring comes back with it if the keyboard had put it there.
    QtObject {
        id: focusMemory
        property bool ring: false
    }
    onVisualFocusChanged: if (enabled) focusMemory.ring = visualFocus
    onActiveFocusChanged: {
        if (activeFocus && focusMemory.ring && !visualFocus)
            focusReason = Qt.TabFocusReason
    }
    onEnabledChanged: {
        if (enabled)
            // Runs after the event: the button may be gone by then, with its view.
            Qt.callLater(() => { if (control && !control.activeFocus) focusMemory.ring = false })
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            Spinner {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.busy
                size: control.iconSize
                color: control.inkColor
            }
            Icon {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                visible: !control.busy && control.iconName !== ""
                name: control.iconName
                size: control.iconSize
                color: control.inkColor
                SequentialAnimation on opacity {
                    running: control.pulseIcon && icon.visible
                    loops: Animation.Infinite
                    onRunningChanged: if (!running) icon.opacity = 1
                    NumberAnimation { from: 1; to: 0.5; duration: 1000; easing.type: Easing.InOutQuad }
                    NumberAnimation { from: 0.5; to: 1; duration: 1000; easing.type: Easing.InOutQuad }
                }
            }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                visible: text !== ""
                text: control.text
                font: control.font
                color: control.inkColor
                elide: Text.ElideRight
            }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.trailingIconName !== ""
                name: control.trailingIconName
                size: 14
                color: control.inkColor
            }
        }
    }

    background: Item {
        implicitHeight: control.implicitHeight
        Rectangle {
            id: surface
            anchors.fill: parent
            visible: !control.isLink
            radius: Theme.radiusControl
            border.width: control.variant === "outline" || control.variant === "scan" ? 1 : 0
            border.color: control.variant === "scan" ? Theme.scanBorder : Theme.border
            color: {
                const down = control.down
                switch (control.variant) {
                case "primary": return down ? "#000000" : control.hovered ? "#303030" : Theme.primary
                case "destructive": return control.hovered ? "#b91c1c" : Theme.destructive
                case "outline": return control.hovered || down ? Theme.secondary : Theme.background
                case "secondary": return control.hovered || down ? "#e9e9e9" : Theme.secondary
                case "scan": return control.hovered || down ? "#dbeafe" : Theme.scanBackground
                default: return control.hovered || down ? Theme.secondary : "transparent"
                }
            }
            Behavior on color {
                ColorAnimation { duration: Theme.motion }
            }
        }
        FocusRing {
            target: surface
            visible: control.visualFocus
        }
    }
}
