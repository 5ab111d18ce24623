import QtQuick
import QtQuick.Controls.Basic
import Lanyardo

// The language choice: "English" and "Deutsch", each in its own language.
// Compact: as wide as its content and small; otherwise it fills its container.
ComboBox {
    id: control
    property bool compact: false

    Accessible.name: "Language"
    model: [
        { value: "en", text: "English" },
        { value: "de", text: "Deutsch" }
    ]
    textRole: "text"
    valueRole: "value"
    currentIndex: AppStore.language === "de" ? 1 : 0
    onActivated: index => AppStore.language = model[index].value

    font.family: Theme.fontFamily
    font.pixelSize: compact ? Theme.fontSmall : Theme.fontBody
    implicitHeight: compact ? 32 : 36
    implicitWidth: compact ? contentItem.implicitWidth + 48 : 200

    background: Rectangle {
        radius: Theme.radiusControl
        color: control.hovered ? Theme.secondary : Theme.background
        border.color: control.visualFocus ? Theme.focusRing : Theme.border
        border.width: control.visualFocus ? 2 : 1
    }
    contentItem: Text {
        leftPadding: 12
        rightPadding: 28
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
}
