import QtQuick
import QtQuick.Layouts
import Lanyardo

// A card with a title above its content, for one group of settings.
Card {
    id: section
    property string title
    spacing: 12

    Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        text: section.title
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontCardTitle
        font.weight: Font.DemiBold
        color: Theme.foreground
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
}
