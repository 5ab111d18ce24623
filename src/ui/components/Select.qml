import QtQuick
import QtQuick.Controls.Basic as T
import Lanyardo

// A choice from a short list: looks like an input with a chevron; the list
// opens in a card with a shadow. Model entries carry `text` and `value`.
T.ComboBox {
    id: control
    property bool small: false

    // The text and the chevron carry their own padding.
    leftPadding: 0
    rightPadding: 0
    topPadding: 0
    bottomPadding: 0
    textRole: "text"
    valueRole: "value"
    hoverEnabled: true
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    implicitHeight: small ? Theme.controlHeightSmall : Theme.controlHeight
    implicitWidth: 200
    opacity: enabled ? 1 : 0.5

    background: Item {
        Rectangle {
            id: frame
            anchors.fill: parent
            radius: Theme.radiusControl
            color: control.hovered ? Theme.secondary : Theme.background
            border.width: 1
            border.color: control.activeFocus ? Theme.focusRing : Theme.border
        }
        FocusRing {
            target: frame
            visible: control.visualFocus
        }
    }
    contentItem: Text {
        textFormat: Text.PlainText
        leftPadding: 12
        rightPadding: 32
        text: control.displayText
        font: control.font
        color: Theme.foreground
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Icon {
        name: "chevron-down"
        color: Theme.mutedForeground
        size: 16
        x: control.width - width - 10
        y: (control.height - height) / 2
    }
    delegate: T.ItemDelegate {
        id: option
        required property int index
        required property var modelData
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: control.small ? 30 : 32
        leftPadding: 8
        rightPadding: 8
        highlighted: control.highlightedIndex === index
        hoverEnabled: true
        contentItem: Row {
            spacing: 8
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "check"
                size: 16
                opacity: control.currentIndex === option.index ? 1 : 0
            }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: typeof option.modelData === "object" ? option.modelData[control.textRole] : option.modelData
                font: control.font
                color: Theme.foreground
            }
        }
        background: Rectangle {
            radius: 6
            color: option.highlighted || option.hovered ? Theme.secondary : "transparent"
        }
    }
    popup: T.Popup {
        y: control.height + 4
        width: Math.max(control.width, contentItem.implicitWidth + 8)
        implicitHeight: Math.min(contentItem.implicitHeight + 8, 320)
        padding: 4
        // A list longer than the card opens at its top with the chosen entry in
        // view, wherever the list stood while the card was growing.
        onOpened: optionList.showCurrent()
        contentItem: ListView {
            id: optionList
            objectName: "selectOptions"
            clip: true
            implicitHeight: contentHeight
            implicitWidth: 160
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            highlightMoveDuration: 0
            boundsBehavior: Flickable.StopAtBounds
            T.ScrollBar.vertical: T.ScrollBar {
                policy: T.ScrollBar.AsNeeded
                contentItem: Rectangle {
                    implicitWidth: 6
                    radius: 3
                    color: Theme.border
                }
            }

            function showCurrent() {
                forceLayout();
                positionViewAtBeginning();
                if (control.currentIndex >= 0)
                    positionViewAtIndex(control.currentIndex, ListView.Contain);
            }
        }
        background: Item {
            Shadow {
                anchors.fill: parent
                radius: Theme.radiusControl
                raised: true
            }
            Rectangle {
                anchors.fill: parent
                radius: Theme.radiusControl
                color: Theme.background
                border.color: Theme.border
            }
        }
    }
}
