import QtQuick
import QtQuick.Controls.Basic as T
import QtQuick.Templates as TT
import QtQuick.Layouts
import Lanyardo

// A modal dialog: a centred card at most 425 px wide over a dimmed window,
// with a title, an optional description and a close control. Escape and a
// click outside close it; the content goes below the description. A dialog
// that is not `closable` (work under way) has neither the control nor the
// closing by Escape or click: it ends by its own buttons.
// Keys that no control in it takes (a barcode scanner typing a code and
// Enter while the dialog is open) are gathered, never lost and never a
// button's Enter: at closing they come out as `typedWhileOpen`.
T.Popup {
    id: dialog
    property string title
    property string description
    property bool closable: true
    default property alias content: body.data
    // The keys gathered since the last Enter; a button that acts on Enter
    // leaves Enter to the gathering while this is not empty.
    readonly property string typing: gathered.typing

    // The lines typed while the dialog was open, the last one even without its Enter.
    signal typedWhileOpen(var lines)

    QtObject {
        id: gathered
        property string typing: ""
        property var lines: []

        function take(event) {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                // Enter on its own confirms nothing here.
                if (typing !== "")
                    lines = lines.concat([typing])
                typing = ""
            } else if (event.text !== "" && event.text.charCodeAt(0) >= 32
                       && !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))) {
                typing += event.text
            } else {
                return
            }
            event.accepted = true
        }
        function flush() {
            const all = typing !== "" ? lines.concat([typing]) : lines
            typing = ""
            lines = []
            if (all.length > 0)
                dialog.typedWhileOpen(all)
        }
    }
    onClosed: gathered.flush()

    parent: TT.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(425, (parent ? parent.width : 425) - 32)
    modal: true
    focus: true
    padding: 24
    closePolicy: closable ? T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside : T.Popup.NoAutoClose

    TT.Overlay.modal: Rectangle {
        color: Theme.overlay
    }
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.motion }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.motion }
    }

    background: Item {
        Shadow {
            anchors.fill: parent
            radius: Theme.radiusCard
            raised: true
        }
        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusCard
            color: Theme.background
            border.color: Theme.border
        }
    }

    contentItem: ColumnLayout {
        spacing: 16
        // Holds the focus while no control has it, so that typed keys reach the gathering.
        focus: true
        Keys.onPressed: event => gathered.take(event)
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: dialog.title
                    visible: text !== ""
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontCardTitle
                    font.weight: Font.DemiBold
                    color: Theme.foreground
                    wrapMode: Text.Wrap
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: dialog.description
                    visible: text !== ""
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontBody
                    color: Theme.mutedForeground
                    wrapMode: Text.Wrap
                }
            }
            Button {
                visible: dialog.closable
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: -8
                Layout.rightMargin: -8
                variant: "ghost"
                small: true
                iconName: "x"
                implicitWidth: 28
                implicitHeight: 28
                leftPadding: 0
                rightPadding: 0
                Accessible.name: Station.store.t("common.close")
                onClicked: dialog.close()
            }
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 12
        }
    }
}
