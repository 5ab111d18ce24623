import QtQuick
import QtQuick.Layouts
import Lanyardo

// Short notifications stacked in the bottom-right corner: white cards with a
// tone icon; each stays four seconds, at most three at a time.
Item {
    id: area
    readonly property alias model: toasts

    // kind: "success", "info", "warning", "error" or "loading".
    function show(kind, message) {
        return toasts.show(kind, message)
    }
    function dismiss(toastId) {
        toasts.dismiss(toastId)
    }

    ToastModel {
        id: toasts
    }

    ListView {
        id: list
        objectName: "toastList"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        width: Math.min(356, area.width - 48)
        height: contentHeight
        interactive: false
        spacing: 8
        model: toasts
        add: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.motion }
        }
        displaced: Transition {
            NumberAnimation { property: "y"; duration: Theme.motion }
        }
        delegate: Item {
            id: toast
            required property int toastId
            required property string kind
            required property string message
            width: ListView.view.width
            implicitHeight: row.implicitHeight + 32
            Accessible.role: Accessible.AlertMessage
            Accessible.name: message

            Shadow {
                anchors.fill: parent
                radius: Theme.radius
                raised: true
            }
            Rectangle {
                anchors.fill: parent
                radius: Theme.radius
                color: Theme.background
                border.color: Theme.border
            }
            RowLayout {
                id: row
                anchors.fill: parent
                anchors.margins: 16
                spacing: 10
                Loader {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 1
                    sourceComponent: toast.kind === "loading" ? spinner : toneIcon
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: toast.message
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontBody
                    color: Theme.foreground
                    wrapMode: Text.Wrap
                }
            }
            Component {
                id: spinner
                Spinner {}
            }
            Component {
                id: toneIcon
                Icon {
                    name: ({ success: "circle-check", info: "info", warning: "triangle-alert", error: "octagon-x" })[toast.kind] || "info"
                    color: ({ success: Theme.success, warning: Theme.noticeBadge, error: Theme.destructive })[toast.kind] || Theme.foreground
                }
            }
            TapHandler {
                onTapped: area.dismiss(toast.toastId)
            }
        }
    }
}
