import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lanyardo

// Stands in for a screen that is not built yet.
Rectangle {
    id: screen
    property string title
    color: Theme.mutedBackground
    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: screen.title
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontPageTitle
            font.weight: Font.Bold
            color: Theme.foreground
        }
        LanguageSwitcher {
            Layout.alignment: Qt.AlignHCenter
            compact: true
        }
    }
}
